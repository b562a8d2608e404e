#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cc::platform::linux_backend {

// Entries of ours inside files the user owns and edits (Thunar's custom actions, accelerator
// lists): each merge finds ours by id and puts in, replaces or leaves each one, and keeps every
// other byte of the file as it was. No Qt here: the merges run under the fuzzer too.

// One entry of ours in a merge: its id and, when it is to be written, its content (a Thunar
// action's block, an accelerator); without content whatever the file holds for it stays.
struct OwnEntry {
    std::string id;
    std::optional<std::string> content;
};

// What a file holds of ours: each id found with its canonical text (what a change by the user
// would change, and a rewrite by the file manager would not). Absent when the file cannot be
// read as its format: then it is not ours to change.
using FoundEntries = std::map<std::string, std::string>;

// Thunar's custom actions (uca.xml). Ours are the `<action>` elements whose `<unique-id>` is one
// of `ids`; an action's canonical text lists its child elements with their decoded text.
std::optional<FoundEntries> thunarActionsFound(std::string_view current, const std::vector<std::string>& ids);
// `current` with each entry that has content in place of the action of that id, or before the
// end of the list when there is none. Empty when `current` cannot be read as an actions file;
// an empty `current` gives a new file holding ours.
std::string mergedThunarActions(std::string_view current, const std::vector<OwnEntry>& entries);
// The canonical text of one action block as `mergedThunarActions` writes it.
std::string thunarActionCanonical(std::string_view block);

// Thunar's accelerator map (accels.scm): `(gtk_accel_path "PATH" "KEY")` lines and `;`
// comments. Ours are the lines whose path is one of `ids`; canonical text, the key.
std::optional<FoundEntries> thunarAcceleratorsFound(std::string_view current, const std::vector<std::string>& ids);
std::string mergedThunarAccelerators(std::string_view current, const std::vector<OwnEntry>& entries);
// Whether `current` is a map Thunar itself dumped: it writes the whole map it holds, with a
// header of its own, and lists (commented out when it has no key) every path it knows of.
bool thunarAcceleratorMapDump(std::string_view current);
// Whether a line of `current`, commented out or not, names the accel path `id`.
bool thunarAcceleratorMentioned(std::string_view current, std::string_view id);
// Whether a line of `current` other than one of `ids` binds a key equal to `key`.
bool thunarAcceleratorTaken(std::string_view current, std::string_view key, const std::vector<std::string>& ids);

// Nautilus's scripts-accels: `KEY SCRIPT NAME` lines and `;` comments. Ours are the lines
// naming one of `ids` (script names); canonical text, the key.
FoundEntries nautilusAcceleratorsFound(std::string_view current, const std::vector<std::string>& ids);
std::string mergedNautilusAccelerators(std::string_view current, const std::vector<OwnEntry>& entries);
bool nautilusAcceleratorTaken(std::string_view current, std::string_view key, const std::vector<std::string>& ids);

// Whether two GTK accelerator names mean the same key: modifiers in any order and spelling
// (<Primary>, <Control>, <Ctrl>), the key's letter in either case.
bool sameAccelerator(std::string_view a, std::string_view b);

} // namespace cc::platform::linux_backend
