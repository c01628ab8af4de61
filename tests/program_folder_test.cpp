// Which folder the program makes its current directory.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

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

// A path of that many characters, beyond MAX_PATH when asked, with names in
// Chinese as a client's folder may have.
std::wstring PathOfLength(size_t length) {
    const std::wstring file = L"\\kelvane.exe";
    std::wstring path = L"\\\\?\\D:";
    while (path.size() + file.size() < length) path += L"\\视频客户端目录";
    path.resize(length - file.size());
    return path + file;
}

// Answers as GetModuleFileNameW answers for a module of that path: its
// length, with the path and its NUL, when both fit; else the size, with the
// path cut to fit and ERROR_INSUFFICIENT_BUFFER, NUL-terminated since
// Windows Vista, not on Windows XP. Notes the size of each read.
struct ModuleFileNameRead {
    std::wstring path;
    bool endsCutWithNul = true;
    std::vector<DWORD> sizes;
    DWORD operator()(wchar_t* buffer, DWORD size) {
        sizes.push_back(size);
        if (path.size() < size) {
            std::copy(path.begin(), path.end(), buffer);
            buffer[path.size()] = L'\0';
            return static_cast<DWORD>(path.size());
        }
        const DWORD kept = endsCutWithNul ? size - 1 : size;
        std::copy(path.begin(), path.begin() + kept, buffer);
        if (endsCutWithNul) buffer[kept] = L'\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
};

TEST(ReadWholePath, GrowsTheBufferUntilThePathFitsWhole) {
    const struct {
        size_t length;
        int reads;  // of 260, 520, 1040... characters
    } cases[] = {
        {20, 1}, {MAX_PATH - 1, 1}, {MAX_PATH, 2}, {MAX_PATH + 1, 2}, {2 * MAX_PATH - 1, 2}, {2 * MAX_PATH, 3},
        {5000, 6}, {LongestPath - 1, 8},
    };
    for (bool endsCutWithNul : {true, false})
        for (const auto& c : cases) {
            ModuleFileNameRead read{PathOfLength(c.length), endsCutWithNul, {}};
            const std::vector<wchar_t> path = ReadWholePath(std::ref(read));
            const std::wstring expected = read.path + L'\0';
            EXPECT_TRUE(std::wstring(path.begin(), path.end()) == expected)
                << c.length << " characters came back as " << path.size() << (endsCutWithNul ? "" : ", as on XP");
            EXPECT_EQ(read.sizes.size(), static_cast<size_t>(c.reads)) << c.length << " characters";
            EXPECT_EQ(read.sizes.front(), static_cast<DWORD>(MAX_PATH));
        }
}

TEST(ReadWholePath, IsEmptyWhenTheReadFailsOrThePathIsLongerThanAnyModulesPath) {
    ModuleFileNameRead tooLong{PathOfLength(2 * LongestPath), true, {}};
    EXPECT_TRUE(ReadWholePath(std::ref(tooLong)).empty());
    EXPECT_GE(tooLong.sizes.back(), LongestPath) << "it stops once the buffer holds the longest path";
    EXPECT_LT(tooLong.sizes.back(), 2 * LongestPath);

    EXPECT_TRUE(ReadWholePath([](wchar_t*, DWORD) -> DWORD { return 0; }).empty());
    ModuleFileNameRead longPath{PathOfLength(1000), true, {}};
    auto failsOnItsSecondRead = [&](wchar_t* buffer, DWORD size) -> DWORD {
        return longPath.sizes.empty() ? longPath(buffer, size) : 0;
    };
    EXPECT_TRUE(ReadWholePath(failsOnItsSecondRead).empty());
}

}  // namespace
