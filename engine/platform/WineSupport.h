#pragma once

/** Windows build only: what the program does differently when it runs under Wine. */
namespace WineSupport
{
/** True when ntdll is Wine's (it exports wine_get_version). */
bool isRunningUnderWine();

/** Under Wine, starts repainting the program's windows from a timer on the message thread
    (once; later calls do nothing). The framework repaints only when DXGI reports a vertical
    blank, which Wine's DXGI never does, so without this a window would keep its first
    picture for ever. Does nothing on Windows itself. */
void startRepaintingUnderWine();
} // namespace WineSupport
