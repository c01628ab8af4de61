// Which folder the program makes its current directory.
#include <gtest/gtest.h>

#include <string>

#include "app/program_folder.h"

namespace {

TEST(FolderLength, IsThePathBeforeTheLastBackslashOrTheDrivesRoot) {
    const struct {
        const wchar_t* path;
        const wchar_t* folder;
    } cases[] = {
        {L"C:\\Program Files\\视频 客户端\\kelvane.exe", L"C:\\Program Files\\视频 客户端"},
        {L"C:\\kelvane.exe", L"C:\\"},
        {L"\\\\server\\share\\kelvane.exe", L"\\\\server\\share"},
        {L"D:\\a\\b\\", L"D:\\a\\b"},
        {L"kelvane.exe", L""},
        {L"", L""},
    };
    for (const auto& c : cases) {
        const std::wstring path = c.path;
        EXPECT_TRUE(path.substr(0, FolderLength(path)) == c.folder) << testing::PrintToString(path);
    }
}

}  // namespace
