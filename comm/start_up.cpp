#include "comm/start_up.h"

#include "comm/fossil.h"
#include "comm/last_port_error.h"
#include "comm/port.h"
#include "comm/timers.h"
#include "comm/uart.h"
#include "comm/utils.h"
#include "pc/dos/start_up.h"

namespace comm {

void StartUp() {
    pc::StartUp();
    InitUtils();
    LastPortError = 0;
    // The port layer, then the FOSSIL driver and the UART driver, each
    // filling the driver table: the UART driver is the default.
    InitPortLayer();
    InitFossilDriver();
    InitUartDriver();
    InitTimers();
}

}  // namespace comm
