// The dialog templates of the program: caption, size and controls of every
// dialog, in dialog units and in template order (which is also the tab order).
// Every dialog uses the dialog font ("MS Shell Dlg", 8 points). A control of
// kind Icon carries, as its text, the Qt resource path of the image it shows.
#pragma once

#include "DialogTemplate.h"
#include "Table.h"

constexpr int IDD_ABOUTBOX = 100;           // About box
constexpr int IDD_READUSER = 135;           // "Lettura variabili user"
constexpr int IDD_READPAR = 136;            // "Lettura/scrittura parametri"
constexpr int IDD_READVAR = 137;            // "Lettura variabili"
constexpr int IDD_READSTACK = 138;          // "Lettura Stack"
constexpr int IDD_CALIBRAZIONE = 139;       // "Calibrazione"
constexpr int IDD_SETCUR = 140;             // "Set della corrente"
constexpr int IDD_MEMORY = 141;             // "Collaudo del conducimetro"
constexpr int IDD_IMPOSTA_PARAM_COM = 143;  // "Impostazioni seriale"
constexpr int IDD_PORTE_SERIALI = 160;      // "Porte seriali" (menu "Strumenti")

// The template with resource number `id`, or nullptr.
const DialogTemplate* FindDialogTemplate(int id);
// The template with resource number `id`; an unknown number is a programming
// error and aborts.
const DialogTemplate& DialogTemplateById(int id);
// Every template, in resource-number order.
Table<const DialogTemplate*> AllDialogTemplates();

// The first control of `dialog` with `id`, or nullptr.
const ControlTemplate* FindControl(const DialogTemplate& dialog, int id);
