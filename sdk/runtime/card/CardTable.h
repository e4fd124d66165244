// The export layer's table of card objects, indexed by card number.
//
// A slot holds a card object from a successful open to its close. Every export that
// takes a card number holds the card for the length of its call (CCardRef): a close
// first stops new calls on the number (they fail as a card that is not open), then waits
// for the calls in flight to leave, and only then closes and destroys the card, so no
// call ever runs on a freed object. Opens and closes of one number run one at a time
// (LockCardLife); calls on different numbers never meet. A child made by fork starts
// with an empty table: no card of its parent is open in it.
#pragma once

#include <mutex>

#include "Nx4400io.h"

class CNx4400ioCard;

constexpr UINT kCardTableSize = 16;

// The card of an open number, held until the object goes. Empty (false) when the number
// is 16 or more, or its card is not open: not opened, still opening, or closing.
class CCardRef {
 public:
  explicit CCardRef(UINT uiCardNumber);
  ~CCardRef();
  CCardRef(const CCardRef&) = delete;
  CCardRef& operator=(const CCardRef&) = delete;

  explicit operator bool() const { return m_pCard != nullptr; }
  CNx4400ioCard& operator*() const { return *m_pCard; }
  CNx4400ioCard* get() const { return m_pCard; }

 private:
  UINT m_uiCardNumber;
  CNx4400ioCard* m_pCard = nullptr;
};

// Serialises the open and the close of one number (the number must be below 16).
std::unique_lock<std::mutex> LockCardLife(UINT uiCardNumber);

// With the number's life lock held: whether a card is open there, the card itself (for
// the life calls only: not held), putting an opened card in, and taking it out again.
// WithdrawCard stops new calls and waits for those in flight before it returns the card
// (null when none was open); the caller then closes and destroys it.
bool IsCardPublished(UINT uiCardNumber);
CNx4400ioCard* PublishedCard(UINT uiCardNumber);
void PublishCard(UINT uiCardNumber, CNx4400ioCard* pCard);
CNx4400ioCard* WithdrawCard(UINT uiCardNumber);

// Cards still open when the library goes away (process exit or dlclose) are closed by
// the closer the card layer hands in here before it fills its first slot. The closer
// runs from an exit hook registered at that moment, so it runs before every static
// object of the library built earlier is destroyed, and on dlclose before the code is
// unmapped. The log it may write to is never destroyed.
using CardCloser = void (*)(CNx4400ioCard* pCard);
void SetUnloadCardCloser(CardCloser pfnCloser);
