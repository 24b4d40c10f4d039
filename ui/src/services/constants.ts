/**
 * Confirmation text that clear_dtcs demands before the core clears any trouble code. The core holds
 * the same text (kClearDtcsConfirmation); the two must stay equal.
 */
export const CLEAR_DTCS_CONFIRMATION = 'I_CONFIRM_CLEAR_DTCS';
