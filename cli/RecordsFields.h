// What the `records` actions share: fields of a tab-separated line, and the
// options each action takes.
#pragma once

#include <QString>
#include <initializer_list>
#include <string>

#include "CliArguments.h"

// A text as one field of a tab-separated line: a control character (a tab,
// a line end, a NUL from an imported file) and the backslash itself written
// as an escape, so that every row stays one line.
std::string TabField(const QString& text);

// Whether every option given is one of `allowed`; otherwise says which is
// not for `action` ("records list", "records unita show") and gives false.
bool OnlyActionOptions(const CliArguments& args, const std::string& action,
                       std::initializer_list<const char*> allowed);
