#include "packaging/plugin/folders.h"

#include "services/owners.h"

namespace {

constexpr wchar_t Separator = L'\\';

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// Whether text, of at least length characters, starts with prefix, with
// either separator and the letters of prefix in either case.
bool StartsWith(const wchar_t* text, const wchar_t* prefix) {
    for (; *prefix; ++text, ++prefix) {
        if (!*text) return false;
        if (*prefix == Separator) {
            if (!IsSeparator(*text)) return false;
        } else if ((*text | 0x20) != (*prefix | 0x20)) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool CanonicalText(const wchar_t* path, PathText& out) {
    out.length = 0;
    out.text[0] = L'\0';
    // \\?\C:\... is C:\..., \\?\UNC\server\... is \\server\...; the
    // other forms of \\?\ (a volume's GUID) stay as they are.
    const wchar_t* rest = path;
    bool unc = false;
    if (StartsWith(path, L"\\\\?\\UNC\\")) {
        rest = path + 8;
        unc = true;
    } else if (StartsWith(path, L"\\\\?\\") && IsDriveLetter(path[4]) && path[5] == L':') {
        rest = path + 4;
    } else if (IsSeparator(path[0]) && IsSeparator(path[1])) {
        unc = true;
        rest = path + 2;
    }
    size_t length = 0;
    auto put = [&](wchar_t c) {
        if (length + 1 >= PathTextSize) return false;
        out.text[length++] = c;
        return true;
    };
    if (unc && !(put(Separator) && put(Separator))) return false;
    const size_t start = length;  // no separator run is made one before this
    for (; *rest; ++rest) {
        const bool separator = IsSeparator(*rest);
        if (separator && length > start && out.text[length - 1] == Separator) continue;
        if (!put(separator ? Separator : *rest)) return false;
    }
    // "C:\" keeps its separator: "C:" alone is the drive's current folder.
    const bool driveRoot = length == 3 && out.text[1] == L':' && !unc;
    if (length > start && out.text[length - 1] == Separator && !driveRoot) --length;
    out.text[length] = L'\0';
    out.length = length;
    return true;
}

bool SameText(const PathText& a, const PathText& b) {
    return CompareStringOrdinal(a.text, static_cast<int>(a.length), b.text, static_cast<int>(b.length), TRUE) ==
           CSTR_EQUAL;
}

bool FileInFolder(const PathText& file, const PathText& folder) {
    size_t last = file.length;
    while (last > 0 && file.text[last - 1] != Separator) --last;
    if (last == 0 || folder.length == 0) return false;
    // The folder's part of the file: up to its last separator, which goes
    // unless it ends a drive's root.
    size_t folderLength = last - 1;
    if (folderLength == 2 && file.text[1] == L':') folderLength = 3;
    return CompareStringOrdinal(file.text, static_cast<int>(folderLength), folder.text,
                                static_cast<int>(folder.length), TRUE) == CSTR_EQUAL;
}

bool CanonicalPath(const wchar_t* path, PathText& out) {
    PathText text;
    if (!path || !*path || !CanonicalText(path, text)) return false;
    PathText resolved;
    DWORD length = GetFullPathNameW(text.text, PathTextSize, resolved.text, nullptr);
    if (length == 0 || length >= PathTextSize) return false;
    // Where it exists: its long names, then what it is once opened. A
    // folder opens only with backup semantics; reading its attributes needs
    // no right that a user lacks.
    PathText longer;
    length = GetLongPathNameW(resolved.text, longer.text, PathTextSize);
    if (length > 0 && length < PathTextSize) {
        const UniqueHandle opened(CreateFileW(longer.text, FILE_READ_ATTRIBUTES,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        PathText final;
        length = opened ? GetFinalPathNameByHandleW(opened.get(), final.text, PathTextSize,
                                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS)
                        : 0;
        return CanonicalText(length > 0 && length < PathTextSize ? final.text : longer.text, out);
    }
    return CanonicalText(resolved.text, out);
}

bool SamePath(const wchar_t* a, const wchar_t* b) {
    PathText first, second;
    return CanonicalPath(a, first) && CanonicalPath(b, second) && SameText(first, second);
}

bool PathInFolder(const wchar_t* file, const wchar_t* folder) {
    PathText canonicalFile, canonicalFolder;
    return CanonicalPath(file, canonicalFile) && CanonicalPath(folder, canonicalFolder) &&
           FileInFolder(canonicalFile, canonicalFolder);
}
