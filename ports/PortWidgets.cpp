#include "PortWidgets.h"

#include <QBrush>
#include <QComboBox>
#include <QFont>
#include <optional>

#include "PortTable.h"

void MarkPresentPorts(QComboBox& list, const PortTable& table, const PortMap& map) {
    QFont presentFont = list.font();
    presentFont.setBold(true);
    QFont rememberedFont = list.font();
    rememberedFont.setItalic(true);
    rememberedFont.setBold(false);
    for (int choice = 0; choice < list.count(); ++choice) {
        const bool present = PortIsPresent(table, map, choice);
        // An adapter the table remembers but that is not plugged in: italic
        // and amber, so that it is not taken for a name nothing ever used.
        const std::optional<PortRow> row = table.Row(choice + 1);
        const bool remembered = !present && row && !row->onBoard;
        QVariant font, colour, tip;
        if (present) {
            font = presentFont;
        } else if (remembered) {
            font = rememberedFont;
            colour = QBrush(QColor(0xa0, 0x5a, 0x00));
            tip = QStringLiteral("Adattatore ricordato, non collegato");
        } else {
            colour = QBrush(Qt::gray);
        }
        list.setItemData(choice, font, Qt::FontRole);
        list.setItemData(choice, colour, Qt::ForegroundRole);
        list.setItemData(choice, tip, Qt::ToolTipRole);
    }
}
