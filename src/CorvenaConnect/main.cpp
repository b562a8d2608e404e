// Process entry. Replaced by the full start-up wiring as the components land.
int main()
{
    return 0;
}
