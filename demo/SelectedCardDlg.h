// The small modal dialog in which the user picks a card by its number.
#pragma once

#include <QDialog>

class QComboBox;
class QEventLoop;

class CSelectedCardDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CSelectedCardDlg(unsigned uiCardCount, QWidget* parent = nullptr);

  // The chosen entry's position, which is its card number.
  int m_nSelected = 0;

  // Chooses an entry as the user would; false when there is none at that position.
  bool Select(int nPosition);

  // Runs the dialog modally until the user answers: true for OK. Unlike exec(), OK leaves
  // it on screen, disabled, until the caller hides it, so that the wait for the chosen
  // card has a window to show its wait cursor over.
  bool Choose();

  void accept() override;

 private:
  QComboBox* m_combo;
  QEventLoop* m_pChoosing = nullptr;  // Choose()'s loop while it runs
};
