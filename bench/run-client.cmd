@echo off
rem Starts the video client, waits until it has exited, then ends its four
rem background services. Put it beside QyClient.exe and start it instead.
cd /d "%~dp0"
start "" /wait QyClient.exe
taskkill /f /im QyFragment.exe /im QyKernel.exe /im QyPlayer.exe /im QiyiService.exe >nul 2>&1
