/* A shared object that stands in for a library the runtime opens when
   needed: it has the library's file name and none of its functions. */
int vel_stand_in;
