#include "Platform/Linux/Desktop/QSettingsUserDefaults.h"

#include "Platform/Linux/XdgFiles.h"
#include "Platform/Log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>

#include "Platform/Portable/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>

namespace cc::platform::linux_backend {

namespace {

QString toQString(const std::string& text)
{
    return QString::fromStdString(text);
}

// The settings of one user are a few kilobytes; a file past this is not one the app wrote,
// and is not read into memory.
constexpr qint64 maxSettingsBytes = qint64{8} << 20;

struct FileContents {
    enum class State { missing, readable, unreadable, tooLarge } state = State::missing;
    QByteArray bytes;
    // The file the name leads to (through links of the user's own), written in its place.
    QString target;
};

// The settings file is read, and written, by the rule of every file the app writes for the
// user: a regular file of the user's, or one reached through links that are all the user's
// own; anything else in its place (another user's file or link, a folder, a pipe) is left
// alone.
FileContents readSettingsFile(const QString& path)
{
    const auto found = userFileTarget(path.toStdString());
    if (found.kind == UserFileTarget::Kind::absent) {
        return {FileContents::State::missing, {}, path};
    }
    if (found.kind == UserFileTarget::Kind::refused) {
        return {FileContents::State::unreadable, {}, {}};
    }
    const QString target = QString::fromStdString(found.path.string());
    // Not blocking: the name may have become a pipe since it was looked at.
    const UniqueFd fd(::open(found.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return {FileContents::State::unreadable, {}, {}};
    }
    if (info.st_size > maxSettingsBytes) {
        return {FileContents::State::tooLarge, {}, target};
    }
    QFile file;
    if (!file.open(fd.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        return {FileContents::State::unreadable, {}, {}};
    }
    QByteArray bytes = file.read(maxSettingsBytes + 1); // a file that grew meanwhile is still cut off
    if (file.error() != QFileDevice::NoError) {
        return {FileContents::State::unreadable, {}, {}};
    }
    if (bytes.size() > maxSettingsBytes) {
        return {FileContents::State::tooLarge, {}, target};
    }
    return {FileContents::State::readable, std::move(bytes), target};
}

// A name beside the settings file for a copy kept of it: "….conf.unreadable-2024-05-31-101500".
QString keptCopyBase(const QString& settingsFile)
{
    return settingsFile + QStringLiteral(".unreadable-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
}

// Moves the file at `target` to a new name beside `settingsFile`; the name, or empty.
QString moveAside(const QString& target, const QString& settingsFile)
{
    const QString base = keptCopyBase(settingsFile);
    for (int attempt = 1; attempt < 100; ++attempt) {
        const QString path = attempt == 1 ? base : base + QStringLiteral("-%1").arg(attempt);
        if (::renameat2(AT_FDCWD, QFile::encodeName(target).constData(), AT_FDCWD, QFile::encodeName(path).constData(),
                        RENAME_NOREPLACE)
            == 0) {
            return path;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    return {};
}

bool isGeneralHeader(const QByteArray& trimmed)
{
    return trimmed == "[General]";
}

// The lines of `bytes`, each with its line end, where QSettings ends a line: at "\n", "\r\n"
// or a lone "\r".
QList<QByteArray> linesWithEnds(const QByteArray& bytes)
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\n' && bytes[i] != '\r') {
            continue;
        }
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            ++i;
        }
        lines.push_back(bytes.mid(start, i + 1 - start));
        start = i + 1;
    }
    if (start < bytes.size()) {
        lines.push_back(bytes.mid(start));
    }
    return lines;
}

// The lines of the general section (before any header, or under [General]) that set one of
// `keys`, exactly as they are, line end included.
QList<QByteArray> handTypedLines(const QByteArray& bytes, const std::set<QString>& keys,
                                 const QString& onlyKey = QString())
{
    QList<QByteArray> found;
    bool general = true;
    for (const QByteArray& line : linesWithEnds(bytes)) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith('[') && trimmed.endsWith(']')) {
            general = isGeneralHeader(trimmed);
            continue;
        }
        const auto equals = line.indexOf('=');
        if (!general || equals < 0) {
            continue;
        }
        const QString key = QString::fromUtf8(line.left(equals).trimmed());
        if (keys.count(key) != 0 && (onlyKey.isEmpty() || key == onlyKey)) {
            found.push_back(line);
        }
    }
    return found;
}

// What the text after "=" says: everything to the end of the line, without the blanks
// around it.
std::string typedValue(const QByteArray& line)
{
    const QByteArray value = line.mid(line.indexOf('=') + 1);
    qsizetype begin = 0;
    qsizetype end = value.size();
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (begin < end && blank(value[begin])) {
        ++begin;
    }
    while (end > begin && blank(value[end - 1])) {
        --end;
    }
    return value.mid(begin, end - begin).toStdString();
}

// A fresh scratch folder in the temporary folder, or beside the settings file when the
// temporary folder cannot be used (full, read-only); absent when neither can.
std::unique_ptr<QTemporaryDir> scratchFolder(const QString& settingsFile)
{
    auto scratch = std::make_unique<QTemporaryDir>();
    if (!scratch->isValid()) {
        scratch = std::make_unique<QTemporaryDir>(QFileInfo(settingsFile).absolutePath()
                                                  + QStringLiteral("/.corvena-scratch-XXXXXX"));
    }
    return scratch->isValid() ? std::move(scratch) : nullptr;
}

// QSettings' own INI syntax, read from and written to a scratch file of a fresh name (so that
// QSettings' cache of files it has seen never answers instead of the file).
std::optional<QVariantMap> decode(const QByteArray& bytes, const std::set<QString>& skip, const QString& settingsFile)
{
    const auto scratch = scratchFolder(settingsFile);
    if (!scratch) {
        return std::nullopt;
    }
    const QString path = scratch->filePath(QStringLiteral("read.conf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush()) {
        return std::nullopt;
    }
    file.close();
    const QSettings settings(path, QSettings::IniFormat);
    QVariantMap values;
    for (const QString& key : settings.allKeys()) {
        if (skip.count(key) == 0) {
            values.insert(key, settings.value(key));
        }
    }
    return values;
}

std::optional<QByteArray> encode(const QVariantMap& values, const QString& settingsFile)
{
    const auto scratch = scratchFolder(settingsFile);
    if (!scratch) {
        return std::nullopt;
    }
    const QString path = scratch->filePath(QStringLiteral("write.conf"));
    {
        QSettings settings(path, QSettings::IniFormat);
        for (auto it = values.begin(); it != values.end(); ++it) {
            settings.setValue(it.key(), it.value());
        }
        settings.sync();
        if (settings.status() != QSettings::NoError) {
            return std::nullopt;
        }
    }
    QFile file(path);
    if (!file.exists()) {
        return QByteArray(); // nothing to write
    }
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return file.readAll();
}

// `encoded` with the hand-typed lines at the top of its general section.
QByteArray withLines(const QByteArray& encoded, const QList<QByteArray>& lines)
{
    if (lines.isEmpty()) {
        return encoded;
    }
    QByteArray block;
    for (const QByteArray& line : lines) {
        block += line;
        if (!line.endsWith('\n') && !line.endsWith('\r')) {
            block += '\n'; // the file's last line
        }
    }
    const QByteArray header = "[General]\n";
    if (encoded.startsWith(header)) {
        return header + block + encoded.mid(header.size());
    }
    return header + block + (encoded.isEmpty() ? QByteArray() : "\n" + encoded);
}

} // namespace

QSettingsUserDefaults::QSettingsUserDefaults(std::vector<std::string> handTypedKeys)
    // Where QSettings keeps the user's file for this organisation and application, found
    // without a QSettings object, which would open whatever is there.
    : fileName_(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                + QStringLiteral("/Corvena/Corvena Connect.conf"))
{
    for (const auto& key : handTypedKeys) {
        handTypedKeys_.insert(toQString(key));
    }
    auto contents = readSettingsFile(fileName_);
    if (contents.state == FileContents::State::tooLarge) {
        // Kept for the user to look at, and out of the way of the settings from now on.
        const QString kept = moveAside(contents.target, fileName_);
        if (!kept.isEmpty()) {
            logWarning(LogCategory::settings, [&] {
                return fileName_.toStdString() + " is larger than " + std::to_string(maxSettingsBytes >> 20)
                    + " MB and was not read: it was kept as " + kept.toStdString() + " and the settings start anew";
            });
            contents = {};
        } else {
            contents.state = FileContents::State::unreadable;
        }
    }
    if (contents.state == FileContents::State::readable) {
        values_ = decode(contents.bytes, handTypedKeys_, fileName_).value_or(QVariantMap{});
    } else if (contents.state == FileContents::State::unreadable) {
        logWarning(LogCategory::settings, [&] {
            return fileName_.toStdString()
                + " could not be read: the settings are kept in memory and the file is left as it is";
        });
    }
}

QSettingsUserDefaults::~QSettingsUserDefaults() = default;

bool QSettingsUserDefaults::isHandTyped(const QString& key) const
{
    return handTypedKeys_.count(key) != 0;
}

QVariant QSettingsUserDefaults::value(const std::string& key) const
{
    return values_.value(toQString(key));
}

void QSettingsUserDefaults::setValue(const std::string& key, const QVariant& value)
{
    const QString name = toQString(key);
    if (isHandTyped(name)) {
        return; // only ever read
    }
    values_.insert(name, value);
    changedKeys_.insert(name);
    if (!save()) {
        logWarning(LogCategory::settings, [&] {
            return fileName_.toStdString()
                + " could not be saved: the settings are kept in memory and saved with the next change";
        });
    }
}

bool QSettingsUserDefaults::save()
{
    // What is in the file now: changes made there by hand since the last save are kept, and
    // the hand-typed lines come back as they are.
    const auto current = readSettingsFile(fileName_);
    if (current.state == FileContents::State::unreadable || current.state == FileContents::State::tooLarge) {
        return false; // never replace what could not be read, nor what is not the user's own
    }
    QDir().mkpath(QFileInfo(fileName_).absolutePath());
    QVariantMap merged;
    if (current.state == FileContents::State::readable) {
        auto decoded = decode(current.bytes, handTypedKeys_, fileName_);
        if (!decoded) {
            return false;
        }
        merged = std::move(*decoded);
    }
    for (const QString& key : changedKeys_) {
        merged.insert(key, values_.value(key));
    }
    const auto encoded = encode(merged, fileName_);
    // QSettings reports no error when its buffered write fell short (a full disk where the
    // scratch file lives): only an encoding that reads back as the values is written.
    if (!encoded || decode(*encoded, handTypedKeys_, fileName_) != merged) {
        return false;
    }
    const QByteArray bytes = withLines(*encoded, handTypedLines(current.bytes, handTypedKeys_));

    // Written to a temporary file beside it, flushed, then renamed over the old one. Unbuffered:
    // QSaveFile misses a write error that only shows when its buffer is flushed at commit, and
    // would then put a cut-off file in place of the old one.
    QSaveFile file(current.target);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || file.write(bytes) != bytes.size()
        || !file.commit()) {
        return false;
    }
    values_ = std::move(merged);
    changedKeys_.clear();
    return true;
}

bool QSettingsUserDefaults::hasValue(const std::string& key) const
{
    return values_.contains(toQString(key));
}

namespace {

// Writes `bytes` to a new file at `path` and flushes it to disk; false when the name is taken
// or the write fails (the partial file is then removed).
bool writeNewFile(const QString& path, const QByteArray& bytes, bool& nameTaken)
{
    const QByteArray name = QFile::encodeName(path);
    UniqueFd fd(::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    nameTaken = !fd && errno == EEXIST;
    if (!fd) {
        return false;
    }
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n =
            ::write(fd.get(), bytes.constData() + written, static_cast<std::size_t>(bytes.size() - written));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        written += n;
    }
    if (written != bytes.size() || ::fsync(fd.get()) != 0) {
        ::unlink(name.constData());
        return false;
    }
    return true;
}

} // namespace

std::optional<std::string> QSettingsUserDefaults::keepCopy()
{
    const auto contents = readSettingsFile(fileName_);
    if (contents.state == FileContents::State::unreadable || contents.state == FileContents::State::tooLarge) {
        return std::nullopt;
    }
    // A file gone meanwhile: what was read from it is still in memory.
    auto bytes = contents.bytes;
    if (contents.state == FileContents::State::missing) {
        const auto encoded = encode(values_, fileName_);
        if (!encoded) {
            return std::nullopt;
        }
        bytes = *encoded;
    }
    const QString base = keptCopyBase(fileName_);
    for (int attempt = 1; attempt < 100; ++attempt) {
        const QString path = attempt == 1 ? base : base + QStringLiteral("-%1").arg(attempt);
        bool nameTaken = false;
        if (writeNewFile(path, bytes, nameTaken)) {
            return path.toStdString();
        }
        if (!nameTaken) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<std::string> QSettingsUserDefaults::data(const std::string& key) const
{
    const QVariant stored = value(key);
    if (stored.typeId() != QMetaType::QByteArray) {
        return std::nullopt;
    }
    const QByteArray bytes = stored.toByteArray();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

void QSettingsUserDefaults::setData(const std::string& key, const std::string& bytes)
{
    setValue(key, QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

std::optional<std::string> QSettingsUserDefaults::string(const std::string& key) const
{
    const QString name = toQString(key);
    if (isHandTyped(name)) {
        // Read from the file each time, so an edit made while the app runs counts.
        const auto contents = readSettingsFile(fileName_);
        const auto lines = handTypedLines(contents.bytes, handTypedKeys_, name);
        if (lines.isEmpty()) {
            return std::nullopt;
        }
        return typedValue(lines.back()); // the last line wins, as in QSettings
    }
    const QVariant stored = value(key);
    if (stored.typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    return stored.toString().toStdString();
}

void QSettingsUserDefaults::setString(const std::string& key, const std::string& value)
{
    setValue(key, toQString(value));
}

std::optional<Date> QSettingsUserDefaults::date(const std::string& key) const
{
    const QVariant stored = value(key);
    if (stored.typeId() != QMetaType::QDateTime) {
        return std::nullopt;
    }
    const QDateTime dateTime = stored.toDateTime();
    if (!dateTime.isValid()) {
        return std::nullopt;
    }
    return Date(std::chrono::milliseconds(dateTime.toMSecsSinceEpoch()));
}

void QSettingsUserDefaults::setDate(const std::string& key, Date value)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(value.time_since_epoch()).count();
    setValue(key, QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()));
}

std::string QSettingsUserDefaults::fileName() const
{
    return fileName_.toStdString();
}

} // namespace cc::platform::linux_backend
