#pragma once

class PinCapabilitiesProvider;

// The daemon's pin provider: the Raspberry Pi header when the board is a Pi, the test pins
// "TF-1" ... "TF-20" otherwise or when the setting "GPIOProvider" is "test". The caller
// hands the result to PinCapabilities::InitGPIO, which owns it. Logs which one and why.
PinCapabilitiesProvider* ChoosePinProvider();
