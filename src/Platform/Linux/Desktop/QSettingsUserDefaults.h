#pragma once

#include "Platform/UserDefaults.h"

#include <memory>

class QSettings;
class QVariant;

namespace cc::platform::linux_backend {

// The user defaults in QSettings' native format: `$XDG_CONFIG_HOME/Corvena/Corvena Connect.conf`.
// Data values are stored as byte arrays, strings as strings, dates as date-times; a value of
// another type reads as no value, so a line typed in by hand (`key=text`) is a string and
// never data. Every change is written to the file before the setter returns.
class QSettingsUserDefaults final : public UserDefaults {
public:
    QSettingsUserDefaults();
    ~QSettingsUserDefaults() override;
    QSettingsUserDefaults(const QSettingsUserDefaults&) = delete;
    QSettingsUserDefaults& operator=(const QSettingsUserDefaults&) = delete;

    std::optional<std::string> data(const std::string& key) const override;
    void setData(const std::string& key, const std::string& bytes) override;
    std::optional<std::string> string(const std::string& key) const override;
    void setString(const std::string& key, const std::string& value) override;
    std::optional<Date> date(const std::string& key) const override;
    void setDate(const std::string& key, Date value) override;

    // The file the values live in.
    std::string fileName() const;

private:
    QVariant value(const std::string& key) const;
    void setValue(const std::string& key, const QVariant& value);

    std::unique_ptr<QSettings> settings_;
};

} // namespace cc::platform::linux_backend
