// Storing a created container where the user chooses, and keeping it safe when the user does not
// choose anywhere: a registered container is the only copy of a paid-for transaction, so no path
// of this module deletes it before it lies at its new place. Until then it is the program's work
// file (app/held_work_files.h): a signal that ends the program takes it with it, as it takes the
// writer's named file beside a target on a file system without unnamed files.
#pragma once

#include <string>

namespace kv::client {

// Asks with the save chooser (the folder chosen last, the container's own name) until the
// container is moved to the chosen target or the user cancels. A name typed without extension
// gets the container's; an existing non-empty target is replaced only after a Yes, and only once
// the container has been written there whole. A target in the private temporary folder or below
// it, by any spelling (the path the created container has there included), is refused with the
// "could not be written" box and asked again: that folder is swept. The chosen folder is
// remembered in the settings record (lastSafePosition) even when the move then fails.
// Returns the target, or "" when cancelled: the container is then kept in the outbox folder
// (keepUnsentContainer) and a box says where it lies.
std::string ComposeSaveFile(const std::string& path);

// The folder in the user data folder where containers that were neither sent nor saved are kept
// ("outbox/", mode 0700, with a trailing "/"); the temporary folder is cleaned at start-up.
std::string outboxFolder();

// Moves the container into the outbox without replacing a file there (a number is added to the
// name when it is taken) and returns its new path; the old path when it cannot be moved (it is
// then left where it was).
std::string keepUnsentContainer(const std::string& path);

// Moves `from` to `to` with the one writer's result (platform/replacing_file.h), on the same file
// system as on another: nothing, a regular file or a link to one at `to` is replaced only after
// the whole container is on disk there, with the owner, group and mode the writer gives (the
// mode of the file it replaces, else 0666 minus the umask); a FIFO, a device, a socket, a folder
// or a link that leads nowhere is refused and left as it was, a FIFO without being opened. A
// rename where it gives exactly that result (the writer is asked what it would make there), else
// the writer's copy. True when moved; `from` is then gone and released as a work file. False
// leaves `from` where it was.
bool moveContainer(const std::string& from, const std::string& to);

}  // namespace kv::client
