@echo off
rem NIGHTLY.BAT - mends the rules files and rebuilds RULELIST.FE; for the
rem Task Scheduler or FastEcho's maintenance batch. Change the folder on
rem the "cd /d" line to the one that holds TAGMEND.CFG.
rem Exit code: TAGMEND's (0 all done, 1 something could not be done,
rem 2 parameter refused), 10 when the run was stopped, 11 without TAGMEND.CFG,
rem 12 without tagmend.exe (its own codes stay clear of TAGMEND's, 3 among
rem them: a preview, -D).

cd /d C:\FE
if not exist TAGMEND.CFG goto noconfig
rem tagmend.exe is looked for where cmd looks for it: in this folder, then in
rem the folders of the PATH. Without it cmd would end with its own code 9009,
rem which "if errorlevel 2" below would take for a refused parameter.
if exist tagmend.exe goto run
for %%P in (tagmend.exe) do if "%%~$PATH:P"=="" goto noprogram

:run
tagmend.exe FILE /Q
if not errorlevel 0 goto stopped
if errorlevel 2 goto refused
if errorlevel 1 goto trouble
exit /b 0

:trouble
echo TAGMEND could not do everything: see TAGMEND.LOG in %CD%
exit /b 1

:refused
echo TAGMEND refused its parameter.
exit /b 2

:stopped
echo TAGMEND was stopped before it was done; the next run finishes the work.
exit /b 10

:noconfig
echo There is no TAGMEND.CFG in %CD%: change the folder in NIGHTLY.BAT.
exit /b 11

:noprogram
echo There is no tagmend.exe in %CD% or in the PATH: copy it there (README.TXT, Installing).
exit /b 12
