// "Porte seriali": the COM table, with what each name opens now, whether this
// user may open it, and moving an entry to another free COM name or
// forgetting it. The table follows plugging and unplugging while it is open.
#pragma once

#include <memory>

#include "Dialog.h"

class QTableWidget;
class StoredPortTable;

class CPorteSerialiDlg : public Dialog {
public:
    explicit CPorteSerialiDlg(QWidget* parent = nullptr);
    ~CPorteSerialiDlg() override;

    // Columns of the table.
    enum Column { kName, kState, kDevice, kDescription, kSerial, kAccess, kById, kColumnCount };
    QTableWidget* Table() const { return m_table; }
    // The COM number of the selected row, 0 when none is selected.
    int SelectedNumber() const;
    void SelectNumber(int number);

protected:
    bool OnInitDialog() override;
    void OnTimer(int id) override;

private:
    void Refresh(bool force);
    void ShowRows();
    void ShowFreeNumbers();
    void OnMove();
    void OnForget();
    void AfterChange();

    std::unique_ptr<StoredPortTable> m_ports;
    QTableWidget* m_table = nullptr;
};
