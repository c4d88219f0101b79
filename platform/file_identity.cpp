#include "platform/file_identity.h"

namespace platform {

std::uint64_t digest_of(std::string_view bytes, std::uint64_t digest) {
  for (const char c : bytes) {
    digest ^= static_cast<unsigned char>(c);
    digest *= 0x100000001B3ull;
  }
  return digest;
}

bool file_ids_last(std::string_view file_system, std::uint64_t id_low, std::uint64_t id_high) {
  // The names as the system gives them. Any other file system is taken at
  // its word: a network one that numbers files, or one with hard links.
  if (id_low == 0 && id_high == 0) return false;
  return !file_system.starts_with("FAT") && file_system != "exFAT";
}

FileIdentity identity_of_path(std::uint64_t volume, std::string_view folded_path) {
  FileIdentity identity;
  identity.device = volume;
  // Two starts give two independent halves of 128 bits, so that two paths
  // share an identity by chance with a likelihood no run will meet.
  identity.index = digest_of(folded_path);
  identity.index_high = digest_of(folded_path, 0x84222325CBF29CE4ull);
  identity.by_path = true;
  return identity;
}

}  // namespace platform
