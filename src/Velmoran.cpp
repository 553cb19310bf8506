// The Velmoran shared library is linked from the whole velmoran_ae archive, with every symbol
// hidden except the host entry points that the plug-in code marks for export. This unit only
// gives the library target a source of its own.
