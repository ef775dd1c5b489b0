; The Windows installer: orvessa.exe under Program Files, a Start-menu
; shortcut, and an uninstaller registered with Windows.
; makensis -DVERSION=5.0 -DPROGRAM=path\to\orvessa.exe -DOUTFILE=orvessa-5.0-setup.exe orvessa.nsi
Unicode true
Target amd64-unicode
!include "x64.nsh"

Name "Orvessa"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Orvessa"
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Orvessa"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Orvessa"
    SetRegView 64
    SetOutPath "$INSTDIR"
    File /oname=orvessa.exe "${PROGRAM}"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    SetShellVarContext all
    CreateShortcut "$SMPROGRAMS\Orvessa.lnk" "$INSTDIR\orvessa.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Orvessa"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Orvessa"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\orvessa.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    SetRegView 64
    SetShellVarContext all
    Delete "$SMPROGRAMS\Orvessa.lnk"
    Delete "$INSTDIR\orvessa.exe"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
