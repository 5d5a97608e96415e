/* A run-time library for the driver tests. */
int olv_driver_answer(void)
{
    return 42;
}
