// What a long-running process holds, counted the way both Windows and wine
// report it truthfully.
#pragma once

#include <cstddef>

// Kernel handles. Wine answers GetProcessHandleCount with 0: the handle values
// it answers GetHandleInformation for are counted instead. (Wine 8.0's server
// crashes listing the whole system's handles while a process holds none, as
// one that is starting does.)
size_t KernelHandleCount();

// GDI objects. Wine answers GetGuiResources with 0; its GDI handle table,
// which the process maps as Windows does, is truthful.
size_t GdiObjectCount();

// USER objects. Under wine, which answers GetGuiResources with 0 here too:
// the menus alive (icons show as the GDI bitmaps they hold).
size_t UserObjectCount();
