/*
 * Shows card numbers 0 to count - 1 in a combo box, with OK and Cancel buttons, each widget given
 * the object name of its control id. Choose runs its own event loop, and accept ends that loop
 * instead of closing the dialog, so the window stays up, disabled, until the caller hides it.
 * Outside Choose, accept behaves as QDialog's does.
 */
#include "SelectedCardDlg.h"

#include <QComboBox>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "DemoControls.h"

CSelectedCardDlg::CSelectedCardDlg(unsigned uiCardCount, QWidget* parent) : QDialog(parent) {
  setObjectName("SelectedCardDlg");
  setWindowTitle(QString::fromUtf8("对话框"));

  m_combo = new QComboBox;
  m_combo->setObjectName(QString::fromStdString(ControlObjectName(kIdcCardCombo)));
  // Entries in card order, so an entry's position is its card number.
  for (unsigned n = 0; n < uiCardCount; ++n) m_combo->addItem(QString::number(n));
  m_combo->setCurrentIndex(0);
  // Set directly because the index signal is connected only on the next line; from then on every
  // change of entry updates it.
  m_nSelected = 0;
  connect(m_combo, &QComboBox::currentIndexChanged, this, [this](int index) { m_nSelected = index; });

  auto* ok = new QPushButton(QString::fromUtf8("确定"));
  ok->setObjectName(QString::fromStdString(ControlObjectName(kIdcOk)));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &CSelectedCardDlg::accept);
  auto* cancel = new QPushButton(QString::fromUtf8("取消"));
  cancel->setObjectName(QString::fromStdString(ControlObjectName(kIdcCancel)));
  connect(cancel, &QPushButton::clicked, this, &CSelectedCardDlg::reject);

  auto* card = new QHBoxLayout;
  card->addStretch();
  card->addWidget(new QLabel(QString::fromUtf8("板卡号:")));
  card->addWidget(m_combo);
  card->addStretch();
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addSpacing(24);
  buttons->addWidget(cancel);
  buttons->addStretch();
  auto* whole = new QVBoxLayout(this);
  whole->addLayout(card);
  whole->addLayout(buttons);
}

bool CSelectedCardDlg::Select(int nPosition) {
  if (nPosition < 0 || nPosition >= m_combo->count()) return false;
  m_combo->setCurrentIndex(nPosition);
  return true;
}

bool CSelectedCardDlg::Choose() {
  QEventLoop loop;
  // accept checks this pointer to decide whether to end this loop or to close normally. The
  // finished connection uses the loop as its context, so it is dropped when the loop goes at
  // return.
  m_pChoosing = &loop;
  // Cancel, Escape and the close box end the dialog as usual.
  connect(this, &QDialog::finished, &loop, [&loop] { loop.exit(QDialog::Rejected); });
  setWindowModality(Qt::ApplicationModal);
  show();
  const bool bChosen = loop.exec(QEventLoop::DialogExec) == QDialog::Accepted;
  // Cleared so that an accept after Choose returns takes QDialog's ordinary path.
  m_pChoosing = nullptr;
  return bChosen;
}

void CSelectedCardDlg::accept() {
  m_nSelected = m_combo->currentIndex();
  if (!m_pChoosing) return QDialog::accept();
  // This path neither hides the dialog nor emits finished; the window is only disabled, so it
  // takes no more input while the caller waits.
  setResult(QDialog::Accepted);
  setEnabled(false);
  m_pChoosing->exit(QDialog::Accepted);
}
