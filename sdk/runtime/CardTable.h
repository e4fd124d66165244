// The export layer's table of card objects, indexed by card number.
#pragma once

#include "Nx4400io.h"

class CNx4400ioCard;

constexpr UINT kCardTableSize = 16;

// Empty slots are null. The open export fills a slot, the close export destroys the card
// object and empties it. Read and written without a lock: a client does not open or
// close a card number while it makes other calls on that number.
extern CNx4400ioCard* g_pCard[kCardTableSize];

// The card check of every export that takes a card number: the card object, or null
// when the number is 16 or more or its slot is empty.
CNx4400ioCard* FindCard(UINT uiCardNumber);

// Cards still open when the library goes away (process exit or dlclose) are closed by
// the closer the card layer hands in here before it fills its first slot. The closer
// runs from an exit hook registered at that moment, so it runs before every static
// object of the library built earlier is destroyed, and on dlclose before the code is
// unmapped. The log it may write to is never destroyed.
using CardCloser = void (*)(CNx4400ioCard* pCard);
void SetUnloadCardCloser(CardCloser pfnCloser);
