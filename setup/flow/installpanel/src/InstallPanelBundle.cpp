// The install plug-in's bundle: its classes come whole from the archive, registered by name as the
// bundle is loaded.
