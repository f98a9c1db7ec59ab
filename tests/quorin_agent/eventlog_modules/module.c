/* A message module is a DLL of resources only; this gives the linker its one
   object file. */
int qrn_message_module;
