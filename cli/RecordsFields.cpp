/*
 * Escapes text for tab-separated output and checks options against an action's list. The option
 * check prints the usage error itself, so a caller only has to return the exit status.
 */
#include "RecordsFields.h"

#include <cstdio>

#include "Commands.h"

std::string TabField(const QString& text) {
    std::string field;
    for (const char c : text.toStdString()) {
        // UTF-8 bytes above 0x7F would be negative in a signed char and pass the test for < 0x20;
        // unsigned, the two bytes of "ì" go through unchanged.
        const unsigned char u = static_cast<unsigned char>(c);
        switch (c) {
            // Doubled so that a typed backslash followed by "t" stays distinct from an escaped
            // tab.
            case '\\':
                field += "\\\\";
                break;
            case '\t':
                field += "\\t";
                break;
            case '\n':
                field += "\\n";
                break;
            case '\r':
                field += "\\r";
                break;
            default:
                if (u < 0x20 || u == 0x7f) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\x%02X", u);
                    field += escaped;
                } else {
                    field += c;
                }
        }
    }
    return field;
}

bool OnlyActionOptions(const CliArguments& args, const std::string& action,
                       std::initializer_list<const char*> allowed) {
    for (const CliArguments::Given& given : args.given) {
        bool ok = false;
        for (const char* option : allowed)
            if (given.option == option) ok = true;
        if (!ok) {
            // Only the first option refused is named.
            UsageError(FindCommand("records"),
                       "l'opzione " + given.option + " non vale per " + action + ".");
            return false;
        }
    }
    return true;
}
