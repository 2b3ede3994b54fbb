// The module of an engine bundle: its code is the bundle's archive, taken whole, so that its classes
// register themselves when the bundle loads.
