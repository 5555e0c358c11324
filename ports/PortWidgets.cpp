#include "PortWidgets.h"

#include <QBrush>
#include <QComboBox>
#include <QFont>

#include "PortTable.h"

void MarkPresentPorts(QComboBox& list, const PortTable& table, const PortMap& map) {
    QFont presentFont = list.font();
    presentFont.setBold(true);
    for (int choice = 0; choice < list.count(); ++choice) {
        const bool present = PortIsPresent(table, map, choice);
        list.setItemData(choice, present ? QVariant(presentFont) : QVariant(), Qt::FontRole);
        list.setItemData(choice, present ? QVariant() : QVariant(QBrush(Qt::gray)),
                         Qt::ForegroundRole);
    }
}
