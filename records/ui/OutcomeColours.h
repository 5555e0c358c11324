// The colours an outcome is shown in, the same in every window: the text of
// a large outcome label (the procedure window, a bench's row), and the
// background of a table's cell (a step, an attempt, a measurement, a listed
// unit), a marginal value in yellow.
#pragma once

#include <QColor>

#include "Runner.h"

inline QColor OutcomeTextColour(procedure::Outcome outcome) {
    switch (outcome) {
        case procedure::Outcome::Conforme:
            return QColor(0x10, 0x80, 0x10);
        case procedure::Outcome::NonConforme:
            return QColor(0xc0, 0x10, 0x10);
        case procedure::Outcome::Errore:
            return QColor(0xc0, 0x60, 0x00);
        case procedure::Outcome::Interrotto:
            return QColor(0x50, 0x50, 0x50);
    }
    return QColor();
}

inline QColor OutcomeCellColour(procedure::Outcome outcome, bool marginal = false) {
    switch (outcome) {
        case procedure::Outcome::Conforme:
            return marginal ? QColor(0xf4, 0xec, 0xa8) : QColor(0xc4, 0xec, 0xc4);
        case procedure::Outcome::NonConforme:
            return QColor(0xf4, 0xb8, 0xb8);
        case procedure::Outcome::Errore:
            return QColor(0xf8, 0xd4, 0x98);
        case procedure::Outcome::Interrotto:
            return QColor(0xd8, 0xd8, 0xd8);
    }
    return QColor();
}

// A cell of a step that runs, and of a unit whose run never ended.
inline const QColor kRunningCellColour(0xc8, 0xdc, 0xf8);
inline const QColor kIncompleteCellColour(0xd8, 0xd8, 0xd8);
