#pragma once

#include "Platform/Clock.h"

#include <optional>
#include <string>

namespace cc::platform {

// The application's user-defaults domain. A value of another type than the one asked for
// reads as no value. Used on the main thread.
class UserDefaults {
public:
    virtual ~UserDefaults() = default;
    // A binary data value.
    virtual std::optional<std::string> data(const std::string& key) const = 0;
    virtual void setData(const std::string& key, const std::string& bytes) = 0;
    // A string value.
    virtual std::optional<std::string> string(const std::string& key) const = 0;
    virtual void setString(const std::string& key, const std::string& value) = 0;
    // A date value.
    virtual std::optional<Date> date(const std::string& key) const = 0;
    virtual void setDate(const std::string& key, Date value) = 0;
    // Where the values are kept, for a person to find ("" when nowhere in particular).
    virtual std::string location() const { return {}; }

    // Whether `key` holds a value of any type.
    virtual bool hasValue(const std::string& key) const { return data(key) || string(key) || date(key); }
    // Keeps the stored values as they are now, under a name of their own beside them, before
    // a save replaces one the app could not read; returns where the copy is (a path the user
    // can open), or absent when none could be made.
    virtual std::optional<std::string> keepCopy() = 0;
};

} // namespace cc::platform
