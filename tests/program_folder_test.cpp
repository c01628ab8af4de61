// Which folder the program makes its current directory.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "app/program_folder.h"

namespace {

TEST(FolderLength, IsThePathBeforeTheLastBackslashOrTheRoot) {
    const struct {
        const wchar_t* path;
        const wchar_t* folder;
    } cases[] = {
        {L"C:\\Program Files\\视频 客户端\\kelvane.exe", L"C:\\Program Files\\视频 客户端"},
        {L"C:\\kelvane.exe", L"C:\\"},
        {L"\\\\server\\share\\kelvane.exe", L"\\\\server\\share\\"},
        {L"\\\\server\\share\\Kv\\kelvane.exe", L"\\\\server\\share\\Kv"},
        {L"\\\\?\\C:\\kelvane.exe", L"\\\\?\\C:\\"},
        {L"\\\\?\\C:\\视频\\kelvane.exe", L"\\\\?\\C:\\视频"},
        {L"\\\\?\\UNC\\server\\share\\kelvane.exe", L"\\\\?\\UNC\\server\\share\\"},
        {L"\\\\?\\UNC\\server\\share\\Kv\\kelvane.exe", L"\\\\?\\UNC\\server\\share\\Kv"},
        {L"\\\\?\\Volume{7e1d}\\kelvane.exe", L"\\\\?\\Volume{7e1d}\\"},
        {L"D:\\a\\b\\", L"D:\\a\\b"},
        {L"kelvane.exe", L""},
        {L"", L""},
    };
    for (const auto& c : cases) {
        const std::wstring path = c.path;
        EXPECT_TRUE(path.substr(0, FolderLength(path)) == c.folder) << testing::PrintToString(path);
    }
}

// Roots that are not one: a share without its name, a drive without its
// backslash (which names that drive's current directory).
TEST(RootLength, IsNoneForWhatNamesNoRoot) {
    for (const wchar_t* path : {L"\\\\server", L"\\\\server\\", L"\\\\\\share\\a", L"C:kelvane.exe",
                                L"\\\\?\\UNC\\server", L"\\\\?\\\\a", L"kelvane.exe", L""})
        EXPECT_EQ(RootLength(path), 0u) << testing::PrintToString(std::wstring(path));
}

// A path of MAX_PATH characters or more, as Windows gives one to a program
// placed that deep: its folder is whole, not cut at MAX_PATH.
TEST(FolderLength, HoldsForPathsBeyondMaxPath) {
    std::wstring folder = L"\\\\?\\D:";
    while (folder.size() < 2 * MAX_PATH) folder += L"\\视频客户端目录";
    EXPECT_EQ(FolderLength(folder + L"\\kelvane.exe"), folder.size());
}

}  // namespace
