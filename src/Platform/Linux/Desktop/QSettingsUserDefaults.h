#pragma once

#include "Platform/UserDefaults.h"

#include <QVariantMap>

#include <set>
#include <string>
#include <vector>

namespace cc::platform::linux_backend {

// The user defaults in QSettings' native format: `$XDG_CONFIG_HOME/Corvena/Corvena Connect.conf`.
// Data values are stored as byte arrays, strings as strings, dates as date-times; a value of
// another type reads as no value, so a line typed in by hand (`key=text`) is a string and
// never data. Every change is written to the file before the setter returns, through a
// temporary file renamed over the old one.
//
// Keys the user types by hand and the app only reads (the web address override) are read as
// the exact text after the "=" on their line, without QSettings' value syntax (which would
// turn "a,b" into a list and cut at ";"), and are never written: a save leaves their lines
// byte for byte as they are in the file at that moment.
//
// A file that cannot be read, or a save that fails (the path is a folder, the disk is full,
// the folder is not writable), never stops the app: the values stay in memory and are saved
// at the next change. A file that exists but cannot be read is not overwritten with values
// that never saw its contents.
class QSettingsUserDefaults final : public UserDefaults {
public:
    explicit QSettingsUserDefaults(std::vector<std::string> handTypedKeys = {"cc_debug_base_url"});
    ~QSettingsUserDefaults() override;
    QSettingsUserDefaults(const QSettingsUserDefaults&) = delete;
    QSettingsUserDefaults& operator=(const QSettingsUserDefaults&) = delete;

    std::optional<std::string> data(const std::string& key) const override;
    void setData(const std::string& key, const std::string& bytes) override;
    std::optional<std::string> string(const std::string& key) const override;
    void setString(const std::string& key, const std::string& value) override;
    std::optional<Date> date(const std::string& key) const override;
    void setDate(const std::string& key, Date value) override;
    std::string location() const override { return fileName(); }
    bool hasValue(const std::string& key) const override;
    // The file as it is now, copied to `<file>.unreadable-<date and time>` beside it (a name
    // not taken yet: "-2", "-3", … are added when it is), readable by the user only.
    std::optional<std::string> keepCopy() override;

    // The file the values live in.
    std::string fileName() const;
    // True while changes are waiting for a save that succeeds.
    bool hasUnsavedChanges() const { return !changedKeys_.empty(); }

private:
    QVariant value(const std::string& key) const;
    void setValue(const std::string& key, const QVariant& value);
    bool isHandTyped(const QString& key) const;
    bool save();

    QString fileName_;
    std::set<QString> handTypedKeys_;
    QVariantMap values_;
    std::set<QString> changedKeys_;
};

} // namespace cc::platform::linux_backend
