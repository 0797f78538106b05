// What the Windows program does beyond the POSIX one, run as a sysop runs it
// (under Wine on a Linux host): the program's version resource.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/temp_dir.h"

namespace tagmend::testing {
namespace {

std::wstring Wide(const std::string& text) {
  return std::wstring(text.begin(), text.end());
}

// One string of the version resource's U.S. English, Unicode table.
std::wstring VersionString(const std::vector<char>& info, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  std::vector<char> copy = info;
  if (!VerQueryValueW(copy.data(), key.c_str(), &value, &length) || length == 0) return L"";
  return std::wstring(static_cast<const wchar_t*>(value), length - 1);
}

TEST(WindowsProgramTest, VersionResourceNamesTheProductItsVersionAndCopyright) {
  const std::wstring program = Wide(TAGMEND_BINARY);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(program.c_str(), &ignored);
  ASSERT_NE(size, 0u) << "no version resource in " << TAGMEND_BINARY;
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(program.c_str(), 0, size, info.data()));

  void* fixed = nullptr;
  UINT fixedLength = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", &fixed, &fixedLength));
  ASSERT_GE(fixedLength, sizeof(VS_FIXEDFILEINFO));
  const auto* version = static_cast<const VS_FIXEDFILEINFO*>(fixed);
  EXPECT_EQ(version->dwFileVersionMS, 0x00000028u);  // 0.40
  EXPECT_EQ(version->dwFileVersionLS, 0u);
  EXPECT_EQ(version->dwProductVersionMS, 0x00000028u);
  EXPECT_EQ(version->dwFileType, static_cast<DWORD>(VFT_APP));

  EXPECT_EQ(VersionString(info, L"ProductName"), L"TAGMEND");
  EXPECT_EQ(VersionString(info, L"FileVersion"), L"0.40");
  EXPECT_EQ(VersionString(info, L"ProductVersion"), L"0.40");
  EXPECT_EQ(VersionString(info, L"LegalCopyright"),
            L"Copyright (c) 2026 the TAGMEND authors. All rights reserved.");
  EXPECT_EQ(VersionString(info, L"OriginalFilename"), L"tagmend.exe");
}

}  // namespace
}  // namespace tagmend::testing
