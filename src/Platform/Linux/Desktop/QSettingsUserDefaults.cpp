#include "Platform/Linux/Desktop/QSettingsUserDefaults.h"

#include <QDateTime>
#include <QSettings>

#include <chrono>

namespace cc::platform::linux_backend {

namespace {

QString toQString(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

QSettingsUserDefaults::QSettingsUserDefaults()
    : settings_(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Corvena"),
                                            QStringLiteral("Corvena Connect")))
{
}

QSettingsUserDefaults::~QSettingsUserDefaults() = default;

QVariant QSettingsUserDefaults::value(const std::string& key) const
{
    return settings_->value(toQString(key));
}

void QSettingsUserDefaults::setValue(const std::string& key, const QVariant& value)
{
    settings_->setValue(toQString(key), value);
    // QSettings would write on its own only later, from the event loop or when destroyed; a
    // crash before that would lose the change. The write goes to a temporary file renamed
    // over the old one, so the file is never half written.
    settings_->sync();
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
    setValue(key, QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
}

std::string QSettingsUserDefaults::fileName() const
{
    return settings_->fileName().toStdString();
}

} // namespace cc::platform::linux_backend
