// The library that owns a precompiled header the other libraries reuse; nothing links it.
