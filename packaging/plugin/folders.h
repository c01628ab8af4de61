// Whether two paths name one folder (or one file) as Windows resolves them:
// the full path, long names, one separator, no trailing backslash, the
// forms that start with \\?\ taken off, junctions followed, and case folded
// as the file system folds it. The installer compares its folder with an entry's
// InstallLocation and a shortcut's target through these.
#pragma once

#include <windows.h>

#include <cstddef>

// A path as the installer holds it: its strings are NSIS_MAX_STRLEN long.
constexpr size_t PathTextSize = 1024;
struct PathText {
    wchar_t text[PathTextSize];
    size_t length;
};

// The text rules alone, with no look at the disk: '/' read as '\', the
// prefixes \\?\ (before a drive) and \\?\UNC\ taken off, a run of
// separators made one (but the two that open a UNC path), and a trailing
// separator taken off unless it ends a drive's root ("C:\"). False when the
// result does not fit.
bool CanonicalText(const wchar_t* path, PathText& out);

// Whether two canonical texts are equal with case folded as the file system
// folds it (CompareStringOrdinal, ignoring case), non-ASCII letters too.
bool SameText(const PathText& a, const PathText& b);

// Whether file's folder, the text before its last separator, is folder;
// both canonical. A file with no folder is in none.
bool FileInFolder(const PathText& file, const PathText& folder);

// The canonical form of path as the system resolves it: the text rules,
// then its full path (GetFullPathNameW), its long names where it exists
// (GetLongPathNameW), and, where it can be opened, the final path of what
// it opens (GetFinalPathNameByHandleW), which follows junctions and links.
// False when path is empty or no form fits.
bool CanonicalPath(const wchar_t* path, PathText& out);

// Whether two paths name one folder or file; never for an empty path.
bool SamePath(const wchar_t* a, const wchar_t* b);

// Whether file (a shortcut's target, say) lies directly in folder.
bool PathInFolder(const wchar_t* file, const wchar_t* folder);
