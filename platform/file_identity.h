// Which file a name reaches, where the volume cannot say it by a number.
// NTFS and ReFS give every file an ID that lasts as long as the file, so two
// names with one ID are one file. FAT and exFAT make the ID from the file's
// folder entry, which a rename moves; some network file systems give 0 for
// every file. On such a volume a file is known by its full path after links
// instead, which is as good there: FAT and exFAT have no hard links.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/file_system.h"

namespace platform {

// Whether the IDs that a volume of `file_system` ("NTFS", "FAT32") gave a
// file, `id_low` and `id_high`, name it for as long as it lives: not on FAT
// or exFAT, and never when they are 0.
bool file_ids_last(std::string_view file_system, std::uint64_t id_low, std::uint64_t id_high);

// A 64-bit digest of `bytes` (FNV-1a), continued from `digest` for bytes
// that come in parts: where identities come from paths, what tells one file
// at a name from another.
inline constexpr std::uint64_t kDigestStart = 0xCBF29CE484222325ull;
std::uint64_t digest_of(std::string_view bytes, std::uint64_t digest = kDigestStart);

// The identity of the file whose full path after links is `folded_path`
// (its letters already in one case, where the volume ignores case) on the
// volume numbered `volume`.
FileIdentity identity_of_path(std::uint64_t volume, std::string_view folded_path);

}  // namespace platform
