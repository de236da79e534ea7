# The command interface against a devsim program over the remote protocol:
# every shared case, and two clients contending for the semaphore.
add_devsim_test(NAME e2e_cmdif_remote DEVSIM_ARGS --device brask=brask
                COMMAND $<TARGET_FILE:cmdif_remote_test>)
