/* a C file for the code counters */
int main(void)
{
    return 0;
}
