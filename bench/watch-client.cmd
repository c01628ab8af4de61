@echo off
rem Starts the video client and, once it has exited, ends its four
rem background services. Put it beside QyClient.exe and start it instead.
rem Every 10 s it asks tasklist whether the client still runs.
rem ping waits the 10 s: timeout refuses to run when its input is redirected.
cd /d "%~dp0"
start "" QyClient.exe
:wait
ping -n 11 127.0.0.1 >nul
tasklist /fi "imagename eq QyClient.exe" | find "QyClient.exe" >nul
if not errorlevel 1 goto wait
taskkill /f /im QyFragment.exe /im QyKernel.exe /im QyPlayer.exe /im QiyiService.exe >nul 2>&1
