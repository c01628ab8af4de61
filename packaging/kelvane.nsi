; Kelvane's installer, kelvane-VERSION-setup.exe: puts kelvane.exe into the
; video client's folder, beside QyClient.exe, with a Start menu shortcut and
; an Apps & features entry, and an uninstaller that removes exactly that.
;   makensis -DKELVANE_BUILD=build.nsh kelvane.nsi
; build.nsh (packaging/installer.cmake writes it) defines the build's values:
; KELVANE_VERSION, KELVANE_PUBLISHER, KELVANE_ICON, KELVANE_PAYLOAD (the
; staged files, under the names they are installed by), KELVANE_FILES (their
; list, packaging/installer-payload.sh), KELVANE_PLUGINS (the folder of the
; installer's plug-in, kelvane_setup.dll) and KELVANE_OUTFILE. With
; KELVANE_SIGN, the command that signs a file in place, the uninstaller and
; the installer are signed as they are made (scripts/sign.sh).
;
; The client's folder is the client's: the installer writes only files
; named after Kelvane there, overwrites none of the client's and removes no
; folder it did not make.
Unicode true
ManifestDPIAware true
SetCompressor /SOLID lzma
; Asked for only where the folder needs them: see RunElevated.
RequestExecutionLevel user

!include "${KELVANE_BUILD}"
!include "${KELVANE_FILES}"
; The script's calls into the system (RunElevated's SHELLEXECUTEINFOW) and
; its plug-in are a 32-bit installer's.
!if "${NSIS_PTR_SIZE}" != "4"
  !error "kelvane.nsi makes a 32-bit installer; this target's pointers are ${NSIS_PTR_SIZE} bytes"
!endif
; kelvane_setup.dll (packaging/plugin): the installer's decisions (the scope,
; whether two folders are one, whether an entry or a shortcut is this
; install's), the end of a running Kelvane, the elevated copy's run and the
; shell's start of Kelvane, each a C++ function with a table test.
!addplugindir /x86-unicode "${KELVANE_PLUGINS}"
!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WinMessages.nsh
!include x64.nsh

!define PRODUCT "Kelvane"
!define PROGRAM "kelvane.exe"
!define UNINSTALLER "kelvane-uninstall.exe"
!define SHORTCUT "Kelvane.lnk"
!define CLIENT "QyClient.exe"
!define APP_PATHS "Software\Microsoft\Windows\CurrentVersion\App Paths\${CLIENT}"
!define ENTRY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kelvane"
; The record beside kelvane.exe that names whose the folder's files are
; (packaging/plugin/account.h): the scope, and one account's SID.
!define OWNER_RECORD "kelvane-owner.ini"
; How long it is given to end before the installer gives up, in seconds.
!define END_WAIT_S 20
; How long the finish page waits for the desktop's shell to take Kelvane's
; start, in seconds.
!define SHELL_WAIT_S 10
; A file the installer writes and removes at once, to learn whether it may
; write in the folder.
!define WRITE_PROBE "kelvane-write-check.tmp"

; Exit codes: NSIS's own 1 (cancelled by the user) and 2 (stopped by the
; script), and one for each way this installer fails; the README lists them.
!define EXIT_NO_CLIENT 10       ; no /D, and no client registered with the shell
!define EXIT_NOT_CLIENT_FOLDER 11  ; the folder holds no QyClient.exe
!define EXIT_STILL_RUNNING 12   ; Kelvane did not end within END_WAIT_S
!define EXIT_IN_USE 13          ; kelvane.exe is in use by a program not found
!define EXIT_NEEDS_ADMIN 14     ; the folder needs administrator rights, not given
!define EXIT_WRITE_FAILED 15    ; a file could not be written all the same
!define EXIT_TWO_SCOPES 16      ; both /AllUsers and /CurrentUser
!define EXIT_OTHER_SCOPE 17     ; a switch asks for the scope the folder's install is not
!define EXIT_OTHER_INSTALL 18   ; the scope's entry is another folder's live install
!define EXIT_OTHER_ACCOUNT 19   ; the folder's install is another account's own

; The scope switches; the entry's uninstall commands carry the install's.
!define ALL_USERS_SWITCH "/AllUsers"
!define CURRENT_USER_SWITCH "/CurrentUser"

Name "${PRODUCT}"
OutFile "${KELVANE_OUTFILE}"
BrandingText "${PRODUCT} ${KELVANE_VERSION}"
Icon "${KELVANE_ICON}"
UninstallIcon "${KELVANE_ICON}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

!ifdef KELVANE_SIGN
  !finalize '${KELVANE_SIGN} "%1"' = 0
  !uninstfinalize '${KELVANE_SIGN} "%1"' = 0
!endif

VIProductVersion "${KELVANE_VERSION}"
VIFileVersion "${KELVANE_VERSION}"

Var Elevated   ; 1 in a copy started with administrator rights by RunElevated
Var Done       ; 1 once an elevated copy did the work
Var IsAdmin    ; 1 when this process has administrator rights
Var MayWrite   ; 1 when this process may write in $INSTDIR
; "all" (HKLM, the common Start menu and desktop) or "current" (HKCU, the
; user's); empty until DecideScope sets it.
Var Scope
Var Asked         ; the scope's switch given, if any; "both" for both
Var KeepFiles     ; 1 when an uninstall removes its entry and shortcuts alone
Var OtherFolder   ; the folder the scope's entry names, for its message
Var Owner         ; the account whose own install the folder's is, for its message

!define MUI_ICON "${KELVANE_ICON}"
!define MUI_UNICON "${KELVANE_ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_DIRECTORYPAGE_TEXT_TOP "$(DirectoryText)"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_COMPONENTS
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE DirectoryLeave
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_FUNCTION StartKelvane
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; English first: the pages are in it unless the user's language is Chinese.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "SimpChinese"

!macro VERSION_BLOCK LANG DESCRIPTION
  VIAddVersionKey /LANG=${LANG} ProductName "${PRODUCT}"
  VIAddVersionKey /LANG=${LANG} CompanyName "${KELVANE_PUBLISHER}"
  VIAddVersionKey /LANG=${LANG} LegalCopyright "${KELVANE_PUBLISHER}"
  VIAddVersionKey /LANG=${LANG} FileDescription "${DESCRIPTION}"
  VIAddVersionKey /LANG=${LANG} FileVersion "${KELVANE_VERSION}"
  VIAddVersionKey /LANG=${LANG} ProductVersion "${KELVANE_VERSION}"
!macroend
!insertmacro VERSION_BLOCK ${LANG_SIMPCHINESE} "${PRODUCT} 安装程序"
!insertmacro VERSION_BLOCK ${LANG_ENGLISH} "${PRODUCT} Setup"

LangString DesktopShortcut ${LANG_ENGLISH} "Desktop shortcut"
LangString DesktopShortcut ${LANG_SIMPCHINESE} "桌面快捷方式"
LangString DirectoryText ${LANG_ENGLISH} "Kelvane works only in the video client's folder, the one that holds ${CLIENT}. The folder below is where the client is registered; choose another only if the client is there."
LangString DirectoryText ${LANG_SIMPCHINESE} "Kelvane 只能在视频客户端的文件夹中工作，即含有 ${CLIENT} 的文件夹。下面是客户端注册的文件夹；只有客户端确实在别处时才选择其他文件夹。"
LangString NotClientFolder ${LANG_ENGLISH} "$INSTDIR holds no ${CLIENT}.$\r$\n$\r$\nKelvane works only beside the video client's ${CLIENT}: choose the client's folder."
LangString NotClientFolder ${LANG_SIMPCHINESE} "$INSTDIR 中没有 ${CLIENT}。$\r$\n$\r$\nKelvane 只能放在视频客户端的 ${CLIENT} 旁边：请选择客户端的文件夹。"
LangString StillRunning ${LANG_ENGLISH} "Kelvane ($INSTDIR\${PROGRAM}) did not end within ${END_WAIT_S} seconds.$\r$\n$\r$\nExit it from its tray menu (退出) and try again. Nothing was changed."
LangString StillRunning ${LANG_SIMPCHINESE} "Kelvane（$INSTDIR\${PROGRAM}）未在 ${END_WAIT_S} 秒内退出。$\r$\n$\r$\n请从它的托盘菜单选择“退出”，然后重试。没有做任何更改。"
LangString InUse ${LANG_ENGLISH} "$INSTDIR\${PROGRAM} is in use by a program that is no Kelvane on this desktop: perhaps Kelvane in another user's session.$\r$\n$\r$\nEnd it and try again. Nothing was changed."
LangString InUse ${LANG_SIMPCHINESE} "$INSTDIR\${PROGRAM} 正被一个不是本桌面上的 Kelvane 的程序使用：可能是另一个用户会话中的 Kelvane。$\r$\n$\r$\n请结束它后重试。没有做任何更改。"
LangString WriteFailed ${LANG_ENGLISH} "A file of Kelvane's in $INSTDIR could not be written: a program still uses it.$\r$\n$\r$\nClose what uses it and run the installer again."
LangString WriteFailed ${LANG_SIMPCHINESE} "无法写入 $INSTDIR 中 Kelvane 的一个文件：仍有程序在使用它。$\r$\n$\r$\n请关闭正在使用它的程序，然后重新运行安装程序。"
LangString NeedsAdmin ${LANG_ENGLISH} "$INSTDIR can be changed only with administrator rights, which were not given.$\r$\n$\r$\nNothing was changed."
LangString NeedsAdmin ${LANG_SIMPCHINESE} "只有管理员权限才能更改 $INSTDIR，但未获得该权限。$\r$\n$\r$\n没有做任何更改。"
LangString NeedsAdminForAll ${LANG_ENGLISH} "Kelvane in $INSTDIR is installed for every user of this PC, or was asked to be, and only administrator rights may change an install for every user. They were not given.$\r$\n$\r$\nNothing was changed."
LangString NeedsAdminForAll ${LANG_SIMPCHINESE} "$INSTDIR 中的 Kelvane 是为此电脑的所有用户安装的（或要求如此安装），而只有管理员权限才能更改为所有用户的安装。但未获得该权限。$\r$\n$\r$\n没有做任何更改。"
LangString NoClient ${LANG_ENGLISH} "No video client is registered with Windows, and no folder was given.$\r$\n$\r$\nNothing was changed."
LangString NoClient ${LANG_SIMPCHINESE} "Windows 中没有注册视频客户端，也没有指定文件夹。$\r$\n$\r$\n没有做任何更改。"
LangString TwoScopes ${LANG_ENGLISH} "${ALL_USERS_SWITCH} and ${CURRENT_USER_SWITCH} cannot both be given: choose one.$\r$\n$\r$\nNothing was changed."
LangString TwoScopes ${LANG_SIMPCHINESE} "不能同时指定 ${ALL_USERS_SWITCH} 和 ${CURRENT_USER_SWITCH}：请选择其一。$\r$\n$\r$\n没有做任何更改。"
LangString Stopped ${LANG_ENGLISH} "The copy of this program that had administrator rights stopped (exit code $0).$\r$\n$\r$\nRun it again; if it stops again, run it from a command prompt with /S and read its exit code."
LangString Stopped ${LANG_SIMPCHINESE} "具有管理员权限的本程序副本已停止（退出代码 $0）。$\r$\n$\r$\n请重新运行；如果再次停止，请在命令提示符中以 /S 运行并查看其退出代码。"
LangString StartYourself ${LANG_ENGLISH} "Kelvane was not started: this installer runs with administrator rights, and Kelvane, with them, would start the client with them too. Start Kelvane from the Start menu."
LangString StartYourself ${LANG_SIMPCHINESE} "未启动 Kelvane：本安装程序以管理员权限运行，Kelvane 若以该权限启动，客户端也会以该权限启动。请从开始菜单启动 Kelvane。"
LangString ShellSilent ${LANG_ENGLISH} "Kelvane was not started: the desktop did not answer within ${SHELL_WAIT_S} seconds. Start Kelvane from the Start menu."
LangString ShellSilent ${LANG_SIMPCHINESE} "未启动 Kelvane：桌面未在 ${SHELL_WAIT_S} 秒内应答。请从开始菜单启动 Kelvane。"
LangString OtherScope ${LANG_ENGLISH} "Kelvane in $INSTDIR is installed for another scope than $Asked asks for, and one set of files has one entry.$\r$\n$\r$\nRun this again without $Asked: it then keeps that install's scope. Nothing was changed."
LangString OtherScope ${LANG_SIMPCHINESE} "$INSTDIR 中的 Kelvane 的安装范围不是 $Asked 所要求的，而一套文件只能有一个条目。$\r$\n$\r$\n请不带 $Asked 重新运行：它会沿用该安装的范围。没有做任何更改。"
LangString OtherInstall ${LANG_ENGLISH} "Kelvane is installed in $OtherFolder, and an install here would take its entry in Apps & features.$\r$\n$\r$\nUninstall it there first, or install into that folder. Nothing was changed."
LangString OtherAccount ${LANG_ENGLISH} "Kelvane in $INSTDIR is the own install of $Owner alone, whose entry is in that account's Apps & features, where no other account sees it; and one set of files has one entry.$\r$\n$\r$\nLet $Owner uninstall it there first, then install again. Nothing was changed."
LangString OtherAccount ${LANG_SIMPCHINESE} "$INSTDIR 中的 Kelvane 是 $Owner 单独为自己安装的，其条目在该帐户的“应用和功能”中，其他帐户看不到；而一套文件只能有一个条目。$\r$\n$\r$\n请先让 $Owner 在那里卸载它，然后再重新安装。没有做任何更改。"
LangString OtherInstall ${LANG_SIMPCHINESE} "Kelvane 已安装在 $OtherFolder 中，在此安装会占用它在“应用和功能”中的条目。$\r$\n$\r$\n请先在那里卸载它，或安装到该文件夹中。没有做任何更改。"

; --- shared by the installer and the uninstaller (un. twins) ---------------

; Fails with EXIT_CODE and MESSAGE: shown unless silent, and the work stops
; before it changed anything.
!macro FAIL EXIT_CODE MESSAGE
  MessageBox MB_OK|MB_ICONSTOP "${MESSAGE}" /SD IDOK
  SetErrorLevel ${EXIT_CODE}
  Quit
!macroend
; The same, with the message that belongs to the code (FailWithCode).
!macro FAIL_WITH un EXIT_CODE
  StrCpy $0 ${EXIT_CODE}
  Call ${un}FailWithCode
!macroend

!macro SHARED_FUNCTIONS un
; Whether this process may write in $INSTDIR: MayWrite.
Function ${un}MayWriteFolder
  ClearErrors
  FileOpen $1 "$INSTDIR\${WRITE_PROBE}" w
  ${If} ${Errors}
    StrCpy $MayWrite 0
  ${Else}
    FileClose $1
    Delete "$INSTDIR\${WRITE_PROBE}"
    StrCpy $MayWrite 1
  ${EndIf}
FunctionEnd

; Whether this process has administrator rights (an elevated token, or no
; UAC): IsAdmin.
Function ${un}IsAdmin
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 == "Admin"
    StrCpy $IsAdmin 1
  ${Else}
    StrCpy $IsAdmin 0
  ${EndIf}
  !ifdef KELVANE_AS_USER
    ; The tests' build, never shipped, that takes itself for a program
    ; without administrator rights but in its elevated copies, so that what
    ; depends on the rights is seen where every program has them (Wine).
    ${If} $Elevated != 1
      StrCpy $IsAdmin 0
    ${EndIf}
  !endif
FunctionEnd

; Reads the command line's switches that both share: /elevated (a copy that
; RunElevated started) and the scope's, Asked.
Function ${un}ReadSwitches
  ${GetParameters} $1
  ClearErrors
  ${GetOptions} $1 "/elevated" $2
  ${IfNot} ${Errors}
    StrCpy $Elevated 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $1 "${ALL_USERS_SWITCH}" $2
  ${IfNot} ${Errors}
    StrCpy $Asked "${ALL_USERS_SWITCH}"
  ${EndIf}
  ClearErrors
  ${GetOptions} $1 "${CURRENT_USER_SWITCH}" $2
  ${IfNot} ${Errors}
    ${If} $Asked == ""
      StrCpy $Asked "${CURRENT_USER_SWITCH}"
    ${Else}
      StrCpy $Asked "both"
    ${EndIf}
  ${EndIf}
FunctionEnd

; The one place that decides the scope, Scope, for the installer and the
; uninstaller alike: the plug-in's DecideScope (packaging/plugin/scope.h),
; from the switches, the rights, the folder's owner record and the entries,
; which it compares with $INSTDIR as Windows resolves folders. A folder that
; holds Kelvane keeps its install's scope, and another account's own install
; is refused; an uninstall whose entry names a folder that another install
; holds removes that entry and its shortcuts alone (KeepFiles).
Function ${un}DecideScope
  ${Select} $Asked
    ${Case} "${ALL_USERS_SWITCH}"
      StrCpy $1 "all"
    ${Case} "${CURRENT_USER_SWITCH}"
      StrCpy $1 "current"
    ${Case} "both"
      StrCpy $1 "both"
    ${CaseElse}
      StrCpy $1 ""
  ${EndSelect}
  ReadRegStr $2 HKLM "${ENTRY}" InstallLocation
  ReadRegStr $3 HKCU "${ENTRY}" InstallLocation
  !if "${un}" == ""
    kelvane_setup::DecideScope install $1 $IsAdmin $MayWrite $INSTDIR $2 $3
  !else
    kelvane_setup::DecideScope uninstall $1 $IsAdmin $MayWrite $INSTDIR $2 $3
  !endif
  Pop $0  ; "go", "entry-only" or the exit code of a refusal
  Pop $Scope
  Pop $Owner
  ${If} $0 == "entry-only"
    StrCpy $KeepFiles 1
  ${ElseIf} $0 != "go"
    !insertmacro FAIL_WITH "${un}" $0
  ${EndIf}
FunctionEnd

; The switch that gives Scope to an elevated copy, and to the entry's
; uninstall commands.
Function ${un}ScopeSwitch
  ${If} $Scope == "all"
    Push "${ALL_USERS_SWITCH}"
  ${Else}
    Push "${CURRENT_USER_SWITCH}"
  ${EndIf}
FunctionEnd

; Fails with the exit code in $0 and the message that belongs to it: the
; one an elevated copy, which runs silently, would have shown itself.
Function ${un}FailWithCode
  ${Select} $0
    ${Case} ${EXIT_NO_CLIENT}
      !insertmacro FAIL $0 "$(NoClient)"
    ${Case} ${EXIT_NOT_CLIENT_FOLDER}
      !insertmacro FAIL $0 "$(NotClientFolder)"
    ${Case} ${EXIT_STILL_RUNNING}
      !insertmacro FAIL $0 "$(StillRunning)"
    ${Case} ${EXIT_IN_USE}
      !insertmacro FAIL $0 "$(InUse)"
    ${Case} ${EXIT_NEEDS_ADMIN}
      ; Over a folder the user may change, what needs the rights is the
      ; install for every user.
      ${If} $Scope == "all"
      ${AndIf} $MayWrite == 1
        !insertmacro FAIL $0 "$(NeedsAdminForAll)"
      ${EndIf}
      !insertmacro FAIL $0 "$(NeedsAdmin)"
    ${Case} ${EXIT_WRITE_FAILED}
      !insertmacro FAIL $0 "$(WriteFailed)"
    ${Case} ${EXIT_TWO_SCOPES}
      !insertmacro FAIL $0 "$(TwoScopes)"
    ${Case} ${EXIT_OTHER_SCOPE}
      !insertmacro FAIL $0 "$(OtherScope)"
    ${Case} ${EXIT_OTHER_INSTALL}
      !insertmacro FAIL $0 "$(OtherInstall)"
    ${Case} ${EXIT_OTHER_ACCOUNT}
      !insertmacro FAIL $0 "$(OtherAccount)"
    ${CaseElse}
      !insertmacro FAIL $0 "$(Stopped)"
  ${EndSelect}
FunctionEnd

; Runs this program again with administrator rights (the system asks the
; user), silently, with the arguments on the stack, and waits for it: $0 is
; its exit code, EXIT_NEEDS_ADMIN when the rights were not given.
Function ${un}RunElevated
  Pop $1
  kelvane_setup::RunElevated "$EXEPATH" $1 ${EXIT_NEEDS_ADMIN}
  Pop $0
FunctionEnd

; Ends the Kelvane that runs from $INSTDIR as its tray menu's "退出" does,
; which leaves the client running: through its window's exit command, which
; reaches it whichever account this copy runs as, then waits, at most
; END_WAIT_S, for kelvane.exe to be free. Fails, having changed nothing, with
; the reason that held: a Kelvane that did not end, or a file in use with no
; Kelvane on this desktop to ask.
Function ${un}EndKelvane
  StrCpy $1 1
  !ifdef KELVANE_AS_USER
    ; The tests' elevated copies stand for an administrator's account,
    ; which may not open the user's processes.
    ${If} $Elevated == 1
      StrCpy $1 0
    ${EndIf}
  !endif
  kelvane_setup::EndKelvane "$INSTDIR\${PROGRAM}" ${END_WAIT_S}000 $1
  Pop $0
  DetailPrint "Kelvane's end: $0"
  ${If} $0 == "still-running"
    !insertmacro FAIL_WITH "${un}" ${EXIT_STILL_RUNNING}
  ${ElseIf} $0 == "in-use"
    !insertmacro FAIL_WITH "${un}" ${EXIT_IN_USE}
  ${EndIf}
FunctionEnd

; What must hold before anything in $INSTDIR changes: the scope, an entry
; that is the folder's own, the rights the scope and the folder need, or
; else an elevated copy of this program that does the work (Done), and no
; Kelvane running from it.
Function ${un}Prepare
  Call ${un}IsAdmin
  Call ${un}MayWriteFolder
  Call ${un}DecideScope
  !if "${un}" == ""
    Call CheckTheEntryIsFree
  !endif
  ; HKLM and the common Start menu need administrator rights, and so may
  ; the folder, unless its files stay.
  StrCpy $1 $MayWrite
  ${If} $KeepFiles == 1
    StrCpy $1 1
  ${EndIf}
  ${If} $Scope == "all"
  ${OrIf} $1 == 0
    ${If} $IsAdmin == 0
    ${AndIf} $Elevated != 1
      Call ${un}ElevatedArguments
      Call ${un}RunElevated
      ${If} $0 == 0
        StrCpy $Done 1
        Return
      ${EndIf}
      ; The copy said nothing: it ran silently. Its code says what failed.
      Call ${un}FailWithCode
    ${EndIf}
    ${If} $IsAdmin == 0
      !insertmacro FAIL_WITH "${un}" ${EXIT_NEEDS_ADMIN}
    ${EndIf}
  ${EndIf}
  ${If} $Scope == "all"
    SetShellVarContext all
  ${Else}
    SetShellVarContext current
  ${EndIf}
  ${If} $KeepFiles != 1
    Call ${un}EndKelvane
  ${EndIf}
FunctionEnd
!macroend
!insertmacro SHARED_FUNCTIONS ""
!insertmacro SHARED_FUNCTIONS "un."

; --- the installer ----------------------------------------------------------

; The folder of the client registered with the shell under App Paths, as the
; shell finds it when Kelvane launches the client by its bare name: the
; user's registration first, then the machine's (its 64-bit view, then its
; 32-bit one). $0 is the folder, or empty when none holds QyClient.exe.
!macro CLIENT_FOLDER_IN ROOT
  ${If} $0 == ""
    ReadRegStr $1 ${ROOT} "${APP_PATHS}" ""
    Call FolderOfRegisteredClient
  ${EndIf}
!macroend
Function ClientFolder
  StrCpy $0 ""
  !insertmacro CLIENT_FOLDER_IN HKCU
  ${If} ${RunningX64}
    SetRegView 64
    !insertmacro CLIENT_FOLDER_IN HKLM
    SetRegView 32
  ${EndIf}
  !insertmacro CLIENT_FOLDER_IN HKLM
FunctionEnd

; From a registered path in $1 (perhaps quoted, perhaps with %VARIABLES%):
; its folder in $0 when that holds QyClient.exe, else empty.
Function FolderOfRegisteredClient
  ExpandEnvStrings $1 $1
  StrCpy $2 $1 1
  ${If} $2 == '"'
    StrCpy $1 $1 "" 1
    StrCpy $2 $1 1 -1
    ${If} $2 == '"'
      StrCpy $1 $1 -1
    ${EndIf}
  ${EndIf}
  ${GetParent} $1 $0
  Push $0
  Call HoldsClient
  Pop $2
  ${If} $2 != 1
    StrCpy $0 ""
  ${EndIf}
FunctionEnd

; Whether the folder on the stack holds the file QyClient.exe: 1 or 0.
Function HoldsClient
  Exch $1
  ${If} $1 != ""
  ${AndIf} ${FileExists} "$1\${CLIENT}"
  ${AndIfNot} ${FileExists} "$1\${CLIENT}\*.*"
    StrCpy $1 1
  ${Else}
    StrCpy $1 0
  ${EndIf}
  Exch $1
FunctionEnd

; The scope's entry names one folder: an install into another, while that
; one still holds Kelvane, would leave it with no entry to remove it.
Function CheckTheEntryIsFree
  ${If} $Scope == "all"
    ReadRegStr $OtherFolder HKLM "${ENTRY}" InstallLocation
  ${Else}
    ReadRegStr $OtherFolder HKCU "${ENTRY}" InstallLocation
  ${EndIf}
  ${If} $OtherFolder == ""
    Return
  ${EndIf}
  kelvane_setup::SameFolder $OtherFolder $INSTDIR
  Pop $0
  ${If} $0 == 1
    Return
  ${EndIf}
  ${If} ${FileExists} "$OtherFolder\${PROGRAM}"
  ${OrIf} ${FileExists} "$OtherFolder\${UNINSTALLER}"
    !insertmacro FAIL_WITH "" ${EXIT_OTHER_INSTALL}
  ${EndIf}
FunctionEnd

!macro INSTALL_FOLDER NAME
  CreateDirectory "$INSTDIR\${NAME}"
!macroend
; A file that cannot be written stops the install there: in silent mode
; NSIS would go on without it. kelvane.exe comes first, so that when it is
; the one held, nothing has changed.
!macro INSTALL_FILE NAME
  ClearErrors
  File "/oname=${NAME}" "${KELVANE_PAYLOAD}/${NAME}"
  ${If} ${Errors}
    DetailPrint "${NAME} could not be written"
    !insertmacro FAIL_WITH "" ${EXIT_WRITE_FAILED}
  ${EndIf}
!macroend

Section "${PRODUCT}" ProgramSection
  SectionIn RO
  Call Prepare
  ${If} $Done == 1
    Return
  ${EndIf}
  SetOutPath "$INSTDIR"
  SetOverwrite on
  !insertmacro KELVANE_FOLDERS INSTALL_FOLDER
  !insertmacro KELVANE_FILES INSTALL_FILE
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  ; Whose these files are, for every account's installer and uninstaller:
  ; the scope, and for one account's own install that account, the one
  ; whose entry this process writes.
  Delete "$INSTDIR\${OWNER_RECORD}"
  ClearErrors
  WriteINIStr "$INSTDIR\${OWNER_RECORD}" Kelvane Scope $Scope
  ${If} $Scope == "current"
    kelvane_setup::ThisAccount
    Pop $1
    WriteINIStr "$INSTDIR\${OWNER_RECORD}" Kelvane Account $1
  ${EndIf}
  ${If} ${Errors}
    DetailPrint "${OWNER_RECORD} could not be written"
    !insertmacro FAIL_WITH "" ${EXIT_WRITE_FAILED}
  ${EndIf}
  ; The entry, under HKLM for all users or HKCU for one (SHCTX follows
  ; SetShellVarContext); its one key is written over on each install.
  SectionGetSize ${ProgramSection} $0
  WriteRegStr SHCTX "${ENTRY}" DisplayName "${PRODUCT}"
  WriteRegStr SHCTX "${ENTRY}" DisplayVersion "${KELVANE_VERSION}"
  WriteRegStr SHCTX "${ENTRY}" Publisher "${KELVANE_PUBLISHER}"
  WriteRegStr SHCTX "${ENTRY}" DisplayIcon "$INSTDIR\${PROGRAM},0"
  WriteRegStr SHCTX "${ENTRY}" InstallLocation "$INSTDIR"
  WriteRegDWORD SHCTX "${ENTRY}" EstimatedSize $0
  ; The uninstall commands name the scope, so that whoever runs them
  ; removes this entry and these shortcuts.
  Call ScopeSwitch
  Pop $1
  WriteRegStr SHCTX "${ENTRY}" UninstallString '"$INSTDIR\${UNINSTALLER}" $1'
  WriteRegStr SHCTX "${ENTRY}" QuietUninstallString '"$INSTDIR\${UNINSTALLER}" $1 /S'
  WriteRegDWORD SHCTX "${ENTRY}" NoModify 1
  WriteRegDWORD SHCTX "${ENTRY}" NoRepair 1
  ; The shortcut starts Kelvane in its folder, as the client expects.
  CreateShortcut "$SMPROGRAMS\${SHORTCUT}" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\${PROGRAM}" 0
SectionEnd

Section /o "$(DesktopShortcut)" DesktopSection
  ${If} $Done != 1
    SetOutPath "$INSTDIR"
    CreateShortcut "$DESKTOP\${SHORTCUT}" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\${PROGRAM}" 0
  ${EndIf}
SectionEnd

; What an elevated copy is to do, on the stack: the same, silently, for
; the same scope.
Function ElevatedArguments
  Call ScopeSwitch
  Pop $1
  StrCpy $1 "/S /elevated $1"
  ${If} ${SectionIsSelected} ${DesktopSection}
    StrCpy $1 "$1 /desktop"
  ${EndIf}
  Push "$1 /D=$INSTDIR"
FunctionEnd

Function .onInit
  Call ReadSwitches
  ${GetParameters} $1
  ClearErrors
  ${GetOptions} $1 "/desktop" $2
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${DesktopSection}
  ${EndIf}
  ; /D=FOLDER sets $INSTDIR before this runs.
  ${If} $INSTDIR == ""
    Call ClientFolder
    StrCpy $INSTDIR $0
  ${EndIf}
  ${If} ${Silent}
    ${If} $INSTDIR == ""
      !insertmacro FAIL_WITH "" ${EXIT_NO_CLIENT}
    ${EndIf}
    Call DirectoryLeave
  ${EndIf}
FunctionEnd

Function DirectoryLeave
  Push $INSTDIR
  Call HoldsClient
  Pop $0
  ${If} $0 != 1
    MessageBox MB_OK|MB_ICONEXCLAMATION "$(NotClientFolder)" /SD IDOK
    ${If} ${Silent}
      SetErrorLevel ${EXIT_NOT_CLIENT_FOLDER}
      Quit
    ${EndIf}
    Abort
  ${EndIf}
FunctionEnd

; The finish page's start: Kelvane runs with the signed-in user's normal
; rights, whatever the installer's, since the client it launches gets its
; rights, and a later start from the Start menu could not reach an elevated
; Kelvane. An installer without administrator rights starts it itself. One
; with them asks the desktop's shell, which runs with the user's normal
; rights, to start it, and waits for its answer at most SHELL_WAIT_S; where
; no shell takes it, it starts nothing and says so.
Function StartKelvane
  ${If} $IsAdmin != 1
    Exec '"$INSTDIR\${PROGRAM}"'
    Return
  ${EndIf}
  kelvane_setup::StartThroughTheShell "$INSTDIR\${PROGRAM}" "$INSTDIR" ${SHELL_WAIT_S}000
  Pop $0
  DetailPrint "The desktop's shell and Kelvane's start: $0"
  ${If} $0 == "no-answer"
    MessageBox MB_OK|MB_ICONINFORMATION "$(ShellSilent)"
  ${ElseIf} $0 != "started"
    MessageBox MB_OK|MB_ICONINFORMATION "$(StartYourself)"
  ${EndIf}
FunctionEnd

; --- the uninstaller --------------------------------------------------------

Function un.ElevatedArguments
  Call un.ScopeSwitch
  Pop $1
  Push "/S /elevated $1 _?=$INSTDIR"
FunctionEnd

Function un.onInit
  Call un.ReadSwitches
FunctionEnd

!macro REMOVE_FOLDER NAME
  ; Only when empty: never a file that is not Kelvane's.
  RMDir "$INSTDIR\${NAME}"
!macroend
!macro REMOVE_FILE NAME
  Delete "$INSTDIR\${NAME}"
!macroend

; Removes the shortcut on the stack only when it starts a program in
; $INSTDIR: the same name in the same scope may be another install's.
Function un.RemoveOwnShortcut
  Exch $1
  kelvane_setup::IsOwnShortcut $1 $INSTDIR
  Pop $2
  ${If} $2 == 1
    Delete $1
  ${EndIf}
  Pop $1
FunctionEnd

Section "Uninstall"
  Call un.Prepare
  ${If} $Done == 1
    Return
  ${EndIf}
  ; Files that another install's entry names stay for that one.
  ${If} $KeepFiles != 1
    !insertmacro KELVANE_FILES REMOVE_FILE
    !insertmacro KELVANE_FOLDERS REMOVE_FOLDER
    Delete "$INSTDIR\${OWNER_RECORD}"
  ${EndIf}
  Push "$SMPROGRAMS\${SHORTCUT}"
  Call un.RemoveOwnShortcut
  Push "$DESKTOP\${SHORTCUT}"
  Call un.RemoveOwnShortcut
  ; The entry only when it names this folder: it is another install's else.
  ReadRegStr $0 SHCTX "${ENTRY}" InstallLocation
  kelvane_setup::SameFolder $0 $INSTDIR
  Pop $1
  ${If} $1 == 1
    DeleteRegKey SHCTX "${ENTRY}"
  ${EndIf}
  ${If} $KeepFiles != 1
    Delete "$INSTDIR\${UNINSTALLER}"
  ${EndIf}
SectionEnd
