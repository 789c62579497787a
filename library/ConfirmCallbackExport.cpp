// The extra export through which a host with its own user interface answers the library's questions (the
// SMAC question of every receipt that goes to the proxy) in its own windows, instead of the qzfp-confirm
// helper. See QZFP_ConfirmCallback in support/uQZ_Confirm.h for the callback's contract.

#include "library/qzfp.h"
#include "platform/Export.h"
#include "platform/OleString.h"
#include "support/uQZ_Confirm.h"

// The header hosts compile against names the answers and option bits; they are the library's own.
static_assert(QZFP_CONFIRM_YES == co_Yes && QZFP_CONFIRM_NO == co_No && QZFP_CONFIRM_CANCEL == co_Cancel);
static_assert(QZFP_CONFIRM_OPTION_YES == tQZ_ConfirmOptions{co_Yes}.Bits() &&
              QZFP_CONFIRM_OPTION_NO == tQZ_ConfirmOptions{co_No}.Bits() &&
              QZFP_CONFIRM_OPTION_CANCEL == tQZ_ConfirmOptions{co_Cancel}.Bits());

QZ_EXPORT void QZFP_SetConfirmCallback(QZFP_ConfirmCallback aCallback, void* aUserData) {
  try {
    SetConfirmCallback(aCallback, aUserData);
  } catch (...) {
    // Nothing may cross the library boundary; a lock that cannot be taken leaves the earlier answerer.
  }
}
