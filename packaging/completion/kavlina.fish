# fish completion for kavlina: subcommands, their options and values, program files (.dat),
# CSV files (.csv) and serial ports.

function __kavlina_ports
    printf '%s\n' COM1 COM2 COM3 COM4
    for p in /dev/serial/by-id/* /dev/ttyUSB* /dev/ttyACM* /dev/ttyS*
        test -e $p; and echo $p
    end
    set -q KAVLINA_PORTS; and string split : -- $KAVLINA_PORTS
end

# Files with the extension, and folders, under what is typed so far.
function __kavlina_files -a extension
    set -l token (commandline -ct)
    for f in $token*
        if test -d $f
            echo $f/
        else if string match -q -- "*.$extension" $f
            echo $f
        end
    end
end

set -l commands download upload verify identify station setup ports show export import diff merge git-setup log
set -l device download upload verify identify setup
complete -c kavlina -f
complete -c kavlina -n "not __fish_seen_subcommand_from $commands" -s h -l help -d 'the help'
complete -c kavlina -n "not __fish_seen_subcommand_from $commands" -s V -l version -d 'the version'
complete -c kavlina -n "not __fish_seen_subcommand_from $commands" -a download -d 'send a program file to the device'
complete -c kavlina -n "not __fish_seen_subcommand_from $commands" -a upload -d 'read the device into a program file'
complete -c kavlina -n "not __fish_seen_subcommand_from $commands" -a verify -d 'compare the device with a program file'
complete -c kavlina -n "not __fish_seen_subcommand_from $commands" -a station -d 'program device after device at one or more bays'
complete -c kavlina -n "not __fish_seen_subcommand_from $commands" -a identify -d 'name the program file the device holds'
complete -c kavlina -n "not __fish_seen_subcommand_from $commands" -a setup -d 'send the four device options'
complete -c kavlina -n "not __fish_seen_subcommand_from $commands" -a ports -d 'list the serial ports'
complete -c kavlina -n "not __fish_seen_subcommand_from $commands" -a show -d 'print a program file as a listing'
complete -c kavlina -n "not __fish_seen_subcommand_from $commands" -a export -d 'a program file as a listing or CSV'
complete -c kavlina -n "not __fish_seen_subcommand_from $commands" -a import -d 'a program file made from CSV'
complete -c kavlina -n "not __fish_seen_subcommand_from $commands" -a diff -d 'compare two program files by steps'
complete -c kavlina -n "not __fish_seen_subcommand_from $commands" -a merge -d 'merge two versions of a program file'
complete -c kavlina -n "not __fish_seen_subcommand_from $commands" -a git-setup -d 'install git drivers for program files'
complete -c kavlina -n "not __fish_seen_subcommand_from $commands" -a log -d 'list or check the audit log of --log'

complete -c kavlina -n "__fish_seen_subcommand_from $commands" -l help -d 'the help'
complete -c kavlina -n "__fish_seen_subcommand_from $device" -s p -l port -x -a '(__kavlina_ports)' -d 'the port'
complete -c kavlina -n "__fish_seen_subcommand_from $device" -s q -l quiet -d 'print only errors'
complete -c kavlina -n "__fish_seen_subcommand_from $device ports show diff" -l json -d 'JSON on standard output'
complete -c kavlina -n "__fish_seen_subcommand_from $device" -l trace -r -F -d 'every byte on the line into FILE'
complete -c kavlina -n "__fish_seen_subcommand_from $device" -l wait -d 'wait for the port to come (--wait=SECONDS)'
complete -c kavlina -n "__fish_seen_subcommand_from $device" -l retries -x -d 'begin a failed exchange again N times'
complete -c kavlina -n "__fish_seen_subcommand_from $device export import merge" -l force -d 'replace an existing file'
complete -c kavlina -n "__fish_seen_subcommand_from download setup station" -l start -x -a 'power button' -d 'start'
complete -c kavlina -n "__fish_seen_subcommand_from download setup station" -l cycle -x -a 'repeat once' -d 'periodicity'
complete -c kavlina -n "__fish_seen_subcommand_from download setup station" -l speed -x -a 'normal fast' -d 'speed'
complete -c kavlina -n "__fish_seen_subcommand_from download setup station" -l end -x -a 'last clear' -d 'end state'
complete -c kavlina -n "__fish_seen_subcommand_from download" -l verify -d 'read the device back'
complete -c kavlina -n "__fish_seen_subcommand_from download" -l setup -d 'the options are meant'
complete -c kavlina -n "__fish_seen_subcommand_from upload" -l steps -x -d 'the step count'
complete -c kavlina -n "__fish_seen_subcommand_from upload import merge" -s o -l output -x -a '(__kavlina_files dat)' -d 'the program file to write'
complete -c kavlina -n "__fish_seen_subcommand_from export" -s o -l output -r -F -d 'where the listing goes'
complete -c kavlina -n "__fish_seen_subcommand_from export" -l csv -d 'as CSV'
complete -c kavlina -n "__fish_seen_subcommand_from export" -l text -d 'as a text listing'
complete -c kavlina -n "__fish_seen_subcommand_from export" -l html -d 'a document to print'
complete -c kavlina -n "__fish_seen_subcommand_from export" -l svg -d 'the timeline as SVG'
complete -c kavlina -n "__fish_seen_subcommand_from diff" -l color -x -a 'auto always never' -d 'colour the lines'
complete -c kavlina -n "__fish_seen_subcommand_from merge" -l ours -d 'settle conflicts with OURS'
complete -c kavlina -n "__fish_seen_subcommand_from merge" -l theirs -d 'settle conflicts with THEIRS'
complete -c kavlina -n "__fish_seen_subcommand_from git-setup" -l print -d 'print the git commands instead'
complete -c kavlina -n "__fish_seen_subcommand_from download verify" -l log -r -F -d 'append a record to the audit log FILE'
complete -c kavlina -n "__fish_seen_subcommand_from download verify" -l operator -x -d 'who did it, for the record'
complete -c kavlina -n "__fish_seen_subcommand_from identify" -l in -x -a '(__fish_complete_directories)' -d 'a folder of program files'
complete -c kavlina -n "__fish_seen_subcommand_from identify" -l log -r -F -d 'an audit log to look in'
complete -c kavlina -n "__fish_seen_subcommand_from log" -l csv -d 'as CSV'
complete -c kavlina -n "__fish_seen_subcommand_from log" -l since -x -d 'records from this time on'
complete -c kavlina -n "__fish_seen_subcommand_from log" -l device -x -d 'records of this port or adapter'
complete -c kavlina -n "__fish_seen_subcommand_from log" -l failed -d 'failed attempts only'
complete -c kavlina -n "__fish_seen_subcommand_from download verify station show export diff merge" -a '(__kavlina_files dat)'
complete -c kavlina -n "__fish_seen_subcommand_from import" -a '(__kavlina_files csv)'
complete -c kavlina -n "__fish_seen_subcommand_from station" -s p -l port -x -a '(__kavlina_ports)' -d "a bay's port"
complete -c kavlina -n "__fish_seen_subcommand_from station" -l operator -x -d 'who works the station'
complete -c kavlina -n "__fish_seen_subcommand_from station" -l log -r -F -d 'the audit log FILE'
complete -c kavlina -n "__fish_seen_subcommand_from station" -l stop-after -x -d 'failures in a row that stop a bay'
complete -c kavlina -n "__fish_seen_subcommand_from station" -l json -d 'JSON Lines, no screen'
