// The shell's texts: string table, main menu, the framework's key commands and
// the main window caption. Texts are UTF-8.
#pragma once

#include "Table.h"

// Resource 128: menu, key table, icon and document template string.
constexpr int IDR_MAINFRAME = 128;

// String table numbers.
constexpr int IDP_OLE_INIT_FAILED = 100;
constexpr int IDS_DOC_TEMPLATE = IDR_MAINFRAME;
constexpr int IDS_APP_TITLE = 57344;
constexpr int IDS_IDLE_MESSAGE = 57345;
constexpr int ID_INDICATOR_CAPS = 59137;
constexpr int ID_INDICATOR_NUM = 59138;
constexpr int ID_INDICATOR_SCRL = 59139;

// Commands of the main menu.
constexpr int ID_SET_COM_E_BAUD = 32780;
constexpr int ID_READ_USER = 32772;
constexpr int ID_READ_PAR = 32774;
constexpr int ID_READ_VAR = 32778;
constexpr int ID_READ_STACK = 32777;
constexpr int ID_CALIBRAZIONE = 32779;
constexpr int ID_SET_CURR = 32775;
constexpr int ID_MEMORY = 32773;
constexpr int ID_APP_ABOUT = 57664;
// Commands of the "Strumenti" menu, in menu order.
constexpr int ID_PORTE_SERIALI = 32800;
constexpr int ID_ANDAMENTO = 32801;
constexpr int ID_ARCHIVIO_COLLAUDI = 32802;
constexpr int ID_INTESTAZIONE_CERTIFICATO = 32803;
constexpr int ID_PROCEDURA_COLLAUDO = 32804;
constexpr int ID_BANCO_MULTIPLO = 32805;

// The framework's commands reached by keys only.
constexpr int ID_FILE_NEW = 57600;
constexpr int ID_FILE_OPEN = 57601;
constexpr int ID_FILE_SAVE = 57603;
constexpr int ID_FILE_PRINT = 57607;
constexpr int ID_EDIT_COPY = 57634;
constexpr int ID_EDIT_CUT = 57635;
constexpr int ID_EDIT_PASTE = 57637;
constexpr int ID_EDIT_UNDO = 57643;
constexpr int ID_NEXT_PANE = 57680;
constexpr int ID_PREV_PANE = 57681;

struct StringEntry {
    int id;
    const char* text;
};

// The string table, in number order.
Table<StringEntry> StringTable();
// The text of string `id`, or nullptr when the table has none.
const char* LoadString(int id);

// One command of the main menu (menu 128).
struct MenuEntry {
    int position;       // place on the menu bar, 1 = leftmost
    const char* popup;  // title of the drop-down holding the command, or nullptr
                        // for a command standing on the menu bar itself
    int command;
    const char* text;
    int dialogId;  // the dialog the command opens; kNoDialog for a window of the main window
};

constexpr int kNoDialog = 0;

// The main menu, left to right.
Table<MenuEntry> MainMenu();

// One key of the key table (table 128).
struct KeyCommand {
    const char* keys;  // as QKeySequence portable text, e.g. "Ctrl+N"
    int command;
    bool handled;  // false: the main window has no handler and the key does nothing
};

// The key table: the four keys that act first, then the inert ones.
Table<KeyCommand> KeyTable();

// The main window's caption, set once at start-up.
extern const char kMainWindowCaption[];

// The settings store: organisation and application name, as QSettings takes
// them. The desktop program, the tools' windows and tarvo_cli all open it by
// these two names.
extern const char kSettingsCompanyKey[];
extern const char kSettingsApplicationKey[];
