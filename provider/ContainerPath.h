// The forms of the container name an acquisition receives.
#pragma once

#include <string>

// "\\.\" + reader name, optionally followed by "\" + container name.
#define CONTAINER_READER_PREFIX "\\\\.\\"

// A container name that selects the slot by its id: the prefix, then the
// decimal slot id. The container name itself then counts as empty.
#define CONTAINER_SLOTID_PREFIX "UpdateCert_TOVRA slotid "

// Removed from the front of a container name (compared byte for byte).
#define CONTAINER_GUID_PREFIX "1EC38D36-F10D-453d-BD02-130751050FE4"

// Name of a new container when no GUID can be made for it.
#define CONTAINER_FALLBACK_NAME "6AC5EC82-F50C-4fd3-80A9-D14E7597E89D"

// Splits a full container name into reader name and container name. False,
// with both empty, when the reader part or the container part holds a
// backslash.
bool SplitContainerPath(const std::string& full, std::string& reader, std::string& container);

// A new container's name made from a fresh GUID, or the fallback name when no
// GUID can be made.
std::string MakeNewContainerName();
