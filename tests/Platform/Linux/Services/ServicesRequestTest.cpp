// The request and reply framing of the services socket, the helper's selection, and how one
// decoded request reaches the services provider.
#include "Doubles/RecordingServicesProvider.h"
#include "Platform/Linux/Services/ServiceRequestAnswer.h"
#include "Platform/Linux/Services/ServicesClient.h"
#include "Platform/Linux/Services/ServicesRequest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cc::platform::linux_backend {
namespace {

using namespace std::string_literals;

using RecordingProvider = doubles::RecordingServicesProvider;

std::string field(const std::string& bytes)
{
    return std::to_string(bytes.size()) + ":" + bytes + ",";
}

const std::string head = field("corvena-connect-services/1");

TEST(ServicesRequestTest, everySelectionArrivesByteForByte)
{
    const std::vector<std::vector<std::string>> selections = {
        {},
        {"/home/me/Mixes"},
        {"/a b/c  d.wav", "/it's \"quoted\".wav", "/$HOME `x` $(rm -rf ~).wav", "/line\nbreak.wav", "/-leading.wav"},
        {"/not utf-8 \xff\xfe\xc3.wav", "/caf\xc3\xa9 \xe2\x80\x94 take.wav", "/semi;colon,comma:7,.wav"},
        {"/" + std::string(4095, 'x'), "/" + std::string(4096, 'y')},
        std::vector<std::string>(100'000, "/music/take.wav"),
    };
    for (const auto& paths : selections) {
        SCOPED_TRACE(paths.size());
        for (const char* service : {"addToCorvena", "createCorvenaPlaylist"}) {
            const ServicesRequest request{service, paths};
            const auto decoded = decodeRequest(encodeRequest(request));
            ASSERT_TRUE(std::holds_alternative<ServicesRequest>(decoded)) << std::get<RequestError>(decoded).message;
            EXPECT_EQ(std::get<ServicesRequest>(decoded), request);
        }
    }
}

TEST(ServicesRequestTest, aRequestCutShortAnywhereIsRefused)
{
    const std::string whole = encodeRequest({"addToCorvena", {"/a.wav", "/b.wav", "/c,d.wav"}});
    for (std::size_t length = 0; length < whole.size(); ++length) {
        EXPECT_TRUE(std::holds_alternative<RequestError>(decodeRequest(whole.substr(0, length)))) << length;
    }
}

TEST(ServicesRequestTest, refusedRequestsSayWhy)
{
    const ServicesRequestLimits small{200, 3};
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"garbage", "add-to /tmp/x.wav\n", "not a Corvena Connect service request"},
        {"other protocol", field("corvena-connect-services/2") + field("addToCorvena") + field("0"), "not a Corvena"},
        {"unknown service", head + field("deleteEverything") + field("0"), "no service named \"deleteEverything\""},
        {"count not a number", head + field("addToCorvena") + field("x"), "not a Corvena"},
        {"count with leading zero", head + field("addToCorvena") + field("01") + field("/a"), "not a Corvena"},
        {"length with leading zero", head + "012:addToCorvena," + field("0"), "not a Corvena"},
        {"negative length", head + "-1:," + field("0"), "not a Corvena"},
        {"huge length", head + "99999999999999999999:x," + field("0"), "not a Corvena"},
        {"fewer paths than counted", head + field("addToCorvena") + field("2") + field("/a"), "not a Corvena"},
        {"more paths than counted", head + field("addToCorvena") + field("1") + field("/a") + field("/b"),
         "not a Corvena"},
        {"field without its comma", head + field("addToCorvena") + field("1") + "2:/a;", "not a Corvena"},
        {"embedded NUL", head + field("addToCorvena") + field("1") + field("/a\0b.wav"s), "holds a NUL byte"},
        {"relative path", head + field("addToCorvena") + field("1") + field("take.wav"), "not absolute"},
        {"empty path", head + field("addToCorvena") + field("1") + field(""), "not absolute"},
        {"too many paths", head + field("addToCorvena") + field("4"), "more than 3 paths"},
        {"too large", head + field("addToCorvena") + field("1") + field("/" + std::string(200, 'x')),
         "larger than 200 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decodeRequest(c.bytes, small);
        ASSERT_TRUE(std::holds_alternative<RequestError>(decoded));
        EXPECT_NE(std::get<RequestError>(decoded).message.find(c.message), std::string::npos)
            << std::get<RequestError>(decoded).message;
    }
}

TEST(ServicesRequestTest, anUnknownServiceIsNamedBackOnlyInPart)
{
    const std::string name = "x\xC3\xA9" + std::string(std::size_t{4} << 20, 'y');
    const auto decoded = decodeRequest(head + field(name) + field("0"));
    ASSERT_TRUE(std::holds_alternative<RequestError>(decoded));
    EXPECT_EQ(std::get<RequestError>(decoded).message,
              "Corvena Connect offers no service named \"x\xC3\xA9" + std::string(62, 'y') + "…\".");
}

TEST(ServicesRequestTest, replyCarriesTheErrorSlot)
{
    for (const std::optional<std::string>& error :
         {std::optional<std::string>(), std::optional<std::string>("No audio files found in that selection."),
          std::optional<std::string>(""), std::optional<std::string>("two\nlines, 3:x,")}) {
        const auto reply = decodeReply(encodeReply(error));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->error, error);
    }
    const std::string ok = encodeReply(std::nullopt);
    for (const std::string& garbled : {""s, "ok"s, ok.substr(0, ok.size() - 1), ok + "x", head + field("maybe")}) {
        EXPECT_FALSE(decodeReply(garbled)) << garbled;
    }
}

TEST(ServicesRequestTest, requestReachesTheProviderUnderItsSelector)
{
    RecordingProvider provider;
    const std::vector<std::string> paths = {"/m/a.wav", "/m/b.wav"};

    EXPECT_EQ(answerServiceRequest(&provider, encodeRequest({"addToCorvena", paths}), false),
              encodeReply(std::nullopt));
    provider.answer = "Set a Corvena Projects Root in Preferences first.";
    EXPECT_EQ(answerServiceRequest(&provider, encodeRequest({"createCorvenaPlaylist", {}}), false),
              encodeReply(provider.answer));

    ASSERT_EQ(provider.calls.size(), 2u);
    EXPECT_EQ(provider.calls[0].selector, "addToCorvena:userData:error:");
    EXPECT_EQ(provider.calls[0].selection, Pasteboard::PropertyList(paths));
    EXPECT_EQ(provider.calls[1].selector, "createCorvenaPlaylist:userData:error:");
    EXPECT_EQ(provider.calls[1].selection, Pasteboard::PropertyList(std::vector<std::string>{}));
    EXPECT_EQ(FilenamesPasteboard({"/x"}).propertyListForType("public.url"), Pasteboard::PropertyList());
}

TEST(ServicesRequestTest, refusedRequestReachesNoProvider)
{
    RecordingProvider provider;
    const std::string good = encodeRequest({"addToCorvena", {"/m/a.wav"}});
    const auto errorOf = [](const std::string& reply) {
        return decodeReply(reply).value_or(Reply{}).error.value_or("");
    };

    EXPECT_NE(errorOf(answerServiceRequest(&provider, good, true)).find("larger than"), std::string::npos)
        << "cut off at the size limit";
    EXPECT_NE(errorOf(answerServiceRequest(&provider, good.substr(0, good.size() - 3), false)).find("not a Corvena"),
              std::string::npos);
    EXPECT_TRUE(provider.calls.empty());
    EXPECT_NE(errorOf(answerServiceRequest(nullptr, good, false)).find("not ready"), std::string::npos);
}

// The requests about the app itself reach its handler, never a service, and carry no paths.
TEST(ServicesRequestTest, requestsAboutTheAppReachItsHandler)
{
    struct Handler final : InstanceRequestHandler {
        std::string statusReport() override { return R"({"version":"1"})"; }
        void showPreferences() override { ++shown; }
        int shown = 0;
    } handler;
    RecordingProvider provider;
    const auto status =
        decodeReply(answerServiceRequest(&provider, encodeRequest({"status", {}}), false, {}, &handler));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->report, R"({"version":"1"})");
    EXPECT_FALSE(status->error);
    const auto shown =
        decodeReply(answerServiceRequest(&provider, encodeRequest({"showPreferences", {}}), false, {}, &handler));
    ASSERT_TRUE(shown);
    EXPECT_FALSE(shown->error);
    EXPECT_FALSE(shown->report);
    EXPECT_EQ(handler.shown, 1);

    const auto errorOf = [&](const std::string& request, InstanceRequestHandler* to) {
        return decodeReply(answerServiceRequest(&provider, request, false, {}, to))
            .value_or(Reply{})
            .error.value_or("");
    };
    EXPECT_NE(errorOf(encodeRequest({"status", {"/a.wav"}}), &handler).find("not a Corvena"), std::string::npos);
    EXPECT_NE(errorOf(encodeRequest({"showPreferences", {}}), nullptr).find("not ready"), std::string::npos);
    EXPECT_EQ(handler.shown, 1);
    EXPECT_TRUE(provider.calls.empty());
    EXPECT_FALSE(decodeReply(head + field("report")));
}

TEST(ServicesRequestTest, selectionIsMadeAbsolute)
{
    struct Case {
        std::string argument;
        std::string path;
    };
    const std::vector<Case> cases = {
        {"/abs/take.wav", "/abs/take.wav"},
        {"take.wav", "/work/dir/take.wav"},
        {"./Mixes/", "/work/dir/Mixes"},
        {"Mixes//a.wav", "/work/dir/Mixes/a.wav"},
        {"../up.wav", "/work/dir/../up.wav"},
        {"-leading dash.wav", "/work/dir/-leading dash.wav"},
        {"line\nbreak $x 'q'.wav", "/work/dir/line\nbreak $x 'q'.wav"},
        {".", "/work/dir"},
        {"/", "/"},
        {"/./a/./b/", "/a/b"},
        // Local file URIs stand for their paths; anything else is a name like any other.
        {"file:///m/100%25%20x%0A%C3%A9.wav", "/m/100% x\n\xc3\xa9.wav"},
        {"FILE://localhost/m/a.wav", "/m/a.wav"},
        {"file:/m/a.wav", "/m/a.wav"},
        {"file:///m/raw é 'q'.wav", "/m/raw é 'q'.wav"},
        {"file://otherhost/m/a.wav", "/work/dir/file:/otherhost/m/a.wav"},
        {"file:///m/bad%2.wav", "/work/dir/file:/m/bad%2.wav"},
        {"file:///m/nul%00.wav", "/work/dir/file:/m/nul%00.wav"},
        {"file:///m/a.wav?x=1", "/work/dir/file:/m/a.wav?x=1"},
        {"file://", "/work/dir/file:"},
        {"sftp://host/m/a.wav", "/work/dir/sftp:/host/m/a.wav"},
    };
    std::vector<std::string> arguments;
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        arguments.push_back(c.argument);
        expected.push_back(c.path);
    }
    EXPECT_EQ(absoluteSelection(arguments, "/work/dir"), expected);
}

// A failing comparison names each field, not the bytes.
TEST(ServicesRequest, RequestsAndRepliesPrintTheirFields)
{
    EXPECT_EQ(testing::PrintToString(ServicesRequest{"addToCorvena", {"/home/al/Mix.wav", "/home/al/B \"2\".wav"}}),
              "ServicesRequest{\"addToCorvena\", paths {\"/home/al/Mix.wav\", \"/home/al/B \\\"2\\\".wav\"}}");
    EXPECT_EQ(testing::PrintToString(Reply{"No session", std::nullopt}), "Reply{error \"No session\"}");
    EXPECT_EQ(testing::PrintToString(Reply{std::nullopt, "{}"}), "Reply{report \"{}\"}");
    EXPECT_EQ(testing::PrintToString(Reply{}), "Reply{}");
}

} // namespace
} // namespace cc::platform::linux_backend
