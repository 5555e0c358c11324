/*
 * Keeps the shell's strings, menu and keys as constant tables, with the window caption and the
 * settings names beside them. StringTable, MainMenu and KeyTable return a pointer and a count over
 * static data, so nothing is copied and the views stay valid for the whole run. LoadString
 * searches the same string table by id.
 */
#include "Strings.h"

#include <iterator>

#include "Templates.h"

namespace {

const StringEntry kStrings[] = {
    {IDP_OLE_INIT_FAILED,
     "Inizializzazione OLE non riuscita. Assicurarsi che la versione delle librerie OLE sia "
     "corretta."},
    // Window title part, no document name, name for new documents, no file
    // filter, no file extension, file type identifier, file type name.
    {IDS_DOC_TEMPLATE,
     "tarvo_prova3\n\ntarvo_prova\n\n\ntarvoprova3.Document\ntarvo_prova3.Document"},
    {IDS_APP_TITLE, "tarvo_prova3"},
    {IDS_IDLE_MESSAGE, "Pronto"},
    {ID_INDICATOR_CAPS, "CAP"},
    {ID_INDICATOR_NUM, "NUM"},
    {ID_INDICATOR_SCRL, "SCRL"},
};

// Rows that share a position belong to one drop-down and repeat its title: the six rows at 9 form
// "&Strumenti".
const MenuEntry kMenu[] = {
    {1, nullptr, ID_SET_COM_E_BAUD, "Set_com_e_baud", IDD_IMPOSTA_PARAM_COM},
    {2, nullptr, ID_READ_USER, "ReadUser", IDD_READUSER},
    {3, nullptr, ID_READ_PAR, "Read/Wirte Par", IDD_READPAR},
    {4, nullptr, ID_READ_VAR, "ReadVar", IDD_READVAR},
    {5, nullptr, ID_READ_STACK, "ReadStack", IDD_READSTACK},
    {6, nullptr, ID_CALIBRAZIONE, "Calibrazione", IDD_CALIBRAZIONE},
    {7, nullptr, ID_SET_CURR, "SetCurr", IDD_SETCUR},
    {8, nullptr, ID_MEMORY, "Memory", IDD_MEMORY},
    {9, "&Strumenti", ID_PORTE_SERIALI, "Porte seriali...", IDD_PORTE_SERIALI},
    {9, "&Strumenti", ID_ANDAMENTO, "Andamento...", kNoDialog},
    {9, "&Strumenti", ID_ARCHIVIO_COLLAUDI, "Archivio collaudi...", kNoDialog},
    {9, "&Strumenti", ID_INTESTAZIONE_CERTIFICATO, "Intestazione del certificato...", kNoDialog},
    {9, "&Strumenti", ID_PROCEDURA_COLLAUDO, "Procedura di collaudo...", kNoDialog},
    {9, "&Strumenti", ID_BANCO_MULTIPLO, "Banco multiplo...", kNoDialog},
    {10, "&?", ID_APP_ABOUT, "&Informazioni su tarvo ZELK...", IDD_ABOUTBOX},
};

// A command may have two keys: Ctrl+Z and Alt+Backspace both give ID_EDIT_UNDO, so a command does
// not identify one row.
const KeyCommand kKeys[] = {
    {"Ctrl+N", ID_FILE_NEW, true},    {"Ctrl+O", ID_FILE_OPEN, true},
    {"Ctrl+S", ID_FILE_SAVE, true},   {"Ctrl+P", ID_FILE_PRINT, true},
    {"Ctrl+Z", ID_EDIT_UNDO, false},  {"Alt+Backspace", ID_EDIT_UNDO, false},
    {"Ctrl+X", ID_EDIT_CUT, false},   {"Shift+Del", ID_EDIT_CUT, false},
    {"Ctrl+C", ID_EDIT_COPY, false},  {"Ctrl+Ins", ID_EDIT_COPY, false},
    {"Ctrl+V", ID_EDIT_PASTE, false}, {"Shift+Ins", ID_EDIT_PASTE, false},
    {"F6", ID_NEXT_PANE, false},      {"Shift+F6", ID_PREV_PANE, false},
};

}  // namespace

Table<StringEntry> StringTable() {
    return {kStrings, std::size(kStrings)};
}

const char* LoadString(int id) {
    for (const StringEntry& entry : kStrings) {
        if (entry.id == id) return entry.text;
    }
    return nullptr;
}

Table<MenuEntry> MainMenu() {
    return {kMenu, std::size(kMenu)};
}

Table<KeyCommand> KeyTable() {
    return {kKeys, std::size(kKeys)};
}

// The extern declaration in Strings.h gives this const array external linkage; without it the name
// would be local to this source file.
const char kMainWindowCaption[] =
    "Telecontrollo del conducimetro serie tarvo, modello ZELK versione 10.0 - "
    "www.esempio-strumenti.it - giugno 2020";

// Changing either settings name makes QSettings open another store, and values saved before are no
// longer found.
const char kSettingsCompanyKey[] =
    "Applicazioni locali generate tramite la Creazione guidata applicazioni";
const char kSettingsApplicationKey[] = "tarvo_prova3";
