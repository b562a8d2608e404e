#pragma once

#include "Platform/UserDefaults.h"

#include <map>
#include <string>
#include <variant>
#include <vector>

namespace cc::doubles {

// User defaults held in memory, typed as the real store keeps them, so a test can place a
// value of the wrong type under a key.
class InMemoryUserDefaults final : public platform::UserDefaults {
public:
    struct Data {
        std::string bytes;
    };
    using Value = std::variant<Data, std::string, platform::Date, std::int64_t>;

    std::optional<std::string> data(const std::string& key) const override
    {
        const auto* value = find<Data>(key);
        return value ? std::optional(value->bytes) : std::nullopt;
    }
    void setData(const std::string& key, const std::string& bytes) override { set(key, Data{bytes}); }
    std::optional<std::string> string(const std::string& key) const override
    {
        const auto* value = find<std::string>(key);
        return value ? std::optional(*value) : std::nullopt;
    }
    void setString(const std::string& key, const std::string& value) override { set(key, value); }
    std::optional<platform::Date> date(const std::string& key) const override
    {
        const auto* value = find<platform::Date>(key);
        return value ? std::optional(*value) : std::nullopt;
    }
    void setDate(const std::string& key, platform::Date value) override { set(key, value); }
    bool hasValue(const std::string& key) const override { return contains(key); }
    // A copy of all values, named "copy-1", "copy-2", …; none while `copiesFail` is set.
    std::optional<std::string> keepCopy() override
    {
        if (copiesFail) {
            return std::nullopt;
        }
        copies.push_back(values_);
        return "copy-" + std::to_string(copies.size());
    }

    void set(const std::string& key, Value value)
    {
        values_[key] = std::move(value);
        ++writes_[key];
    }
    bool contains(const std::string& key) const { return values_.count(key) != 0; }
    // How many times `key` was written.
    int writeCount(const std::string& key) const
    {
        const auto it = writes_.find(key);
        return it == writes_.end() ? 0 : it->second;
    }

    std::vector<std::map<std::string, Value>> copies;
    bool copiesFail = false;

private:
    template <typename T>
    const T* find(const std::string& key) const
    {
        const auto it = values_.find(key);
        return it == values_.end() ? nullptr : std::get_if<T>(&it->second);
    }

    std::map<std::string, Value> values_;
    std::map<std::string, int> writes_;
};

} // namespace cc::doubles
