// How the windows show the COM table's presence.
#pragma once

class PortMap;
class PortTable;
class QComboBox;

// Entries of a COM1 ... COM99 list whose device is there now are bold and
// black, the others grey; their texts stay as they are.
void MarkPresentPorts(QComboBox& list, const PortTable& table, const PortMap& map);
