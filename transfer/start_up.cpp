/*
 * Sets up the transfer framework first, then the file send.
 */
#include "transfer/start_up.h"

#include "transfer/send_file.h"
#include "transfer/transfer.h"

namespace transfer {

void StartUp() {
    InitTransfer();
    InitSendFile();
}

}  // namespace transfer
