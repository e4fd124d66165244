// The small modal dialog in which the user picks a card by its number.
#pragma once

#include <QDialog>

class QComboBox;

class CSelectedCardDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CSelectedCardDlg(unsigned uiCardCount, QWidget* parent = nullptr);

  // The chosen entry's position, which is its card number.
  int m_nSelected = 0;

  // Chooses an entry as the user would; false when there is none at that position.
  bool Select(int nPosition);

  void accept() override;

 private:
  QComboBox* m_combo;
};
