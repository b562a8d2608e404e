#pragma once

#include "Platform/Alert.h"

#include <QMessageBox>

#include <optional>

namespace cc::platform::linux_backend {

// What every alert of the app has in common, whoever shows it: its title, kept whole; the
// icon (the alert's own, else the app's, as alerts show it where the app is at home); one
// "OK" button where it names none.

// Titles the box and keeps it wide enough for the title bar to show the whole title beside
// the window manager's buttons: a short message otherwise makes a box so narrow that the
// title is cut ("Corvena Conne").
void setAlertTitle(QMessageBox& box, const QString& title);

// `image` when it loads, else the app's icon, else the style's standard icon.
void setAlertIcon(QMessageBox& box, const std::optional<Image>& image, const std::optional<AlertStyle>& style);

// The button an alert that names none shows.
inline const char* defaultAlertButtonTitle()
{
    return "OK";
}

} // namespace cc::platform::linux_backend
