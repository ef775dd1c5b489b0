; The Windows installer, in Brazilian Portuguese: orvessa.exe under Program
; Files, a Start-menu shortcut, and an uninstaller registered with Windows.
; makensis -DVERSION=5.0 -DPROGRAM=path\to\orvessa.exe -DICON=path\to\orvessa.ico -DOUTFILE=orvessa-5.0-setup.exe orvessa.nsi
Unicode true
Target amd64-unicode
!include "x64.nsh"
!include "MUI2.nsh"
!include "FileFunc.nsh"

Name "Orvessa"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Orvessa"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
; The program's name and version where NSIS would put its own.
BrandingText "Orvessa ${VERSION}"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Orvessa"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\orvessa.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Executar Orvessa"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "PortugueseBR"

; The installer's own version information, as Explorer shows it.
VIProductVersion "${VERSION}.0.0"
VIFileVersion "${VERSION}.0.0"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "ProductName" "Orvessa"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "CompanyName" "Orvessa"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "FileDescription" "Instalação do Orvessa ${VERSION}"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_PORTUGUESEBR} "LegalCopyright" "Orvessa"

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
    ; In KB, for the size "Programs and Features" shows.
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    IntFmt $0 "0x%08X" $0
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"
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
