// A Windows test helper: prints the owner and access control list of the
// file named by its first argument in the system's text form (SDDL), or,
// given a second argument in that form, gives the file that list first.
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2 && argc != 3) return 2;
  constexpr SECURITY_INFORMATION kWhat = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  if (argc == 3) {
    PSECURITY_DESCRIPTOR given = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(argv[2], SDDL_REVISION_1, &given, nullptr)) return 1;
    BOOL present = FALSE, defaulted = FALSE;
    PACL list = nullptr;
    GetSecurityDescriptorDacl(given, &present, &list, &defaulted);
    const DWORD set = SetNamedSecurityInfoW(argv[1], SE_FILE_OBJECT,
                                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                            nullptr, list, nullptr);
    LocalFree(given);
    if (set != ERROR_SUCCESS) return 1;
  }
  PSECURITY_DESCRIPTOR security = nullptr;
  if (GetNamedSecurityInfoW(argv[1], SE_FILE_OBJECT, kWhat, nullptr, nullptr, nullptr, nullptr, &security) !=
      ERROR_SUCCESS)
    return 1;
  LPWSTR text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(security, SDDL_REVISION_1, kWhat, &text, nullptr)) return 1;
  std::printf("%ls\n", text);
  LocalFree(text);
  LocalFree(security);
  return 0;
}
