// The client watchdog: the companion lives as long as the client runs.
#pragma once

#include <array>
#include <optional>

#include "services/text.h"

constexpr char ClientImageName[] = "QyClient.exe";

// The same name as the shell's launch of the client takes it.
constexpr std::array<wchar_t, sizeof ClientImageName> ClientFileName = AsciiToWide(ClientImageName);

// The client's background processes, ended in this order.
constexpr const char* ServiceKillList[] = {
    "QyFragment.exe",
    "QyKernel.exe",
    "QyPlayer.exe",
    "QiyiService.exe",
};

// Whether a process of this session whose executable file name equals name
// runs. Without caseSensitive, name becomes its lower-case form and the file
// names are compared lowered too.
bool ProcessExists(Text& name, bool caseSensitive);

// The same search, with nothing as the answer when no process snapshot could
// be taken, or this process's own session could not be told.
std::optional<bool> SearchProcesses(Text& name, bool caseSensitive);

// A tick shuts down only on a search that looked and did not find the
// client: a failed snapshot decides nothing.
constexpr bool ClientIsGone(std::optional<bool> clientFound) { return clientFound == false; }
