// The network switch: a fixed setting of the library. Off, the page's network section is hidden
// and does nothing; the test build (KTS1CPLNET) turns it on.
#pragma once

#ifndef KTS1CPL_NETWORK_SECTION
#define KTS1CPL_NETWORK_SECTION 0
#endif

constexpr bool kNetworkSectionOn = KTS1CPL_NETWORK_SECTION != 0;
