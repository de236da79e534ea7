# qsnap queue rings of a Norrel device against devsim's norrel-queues
# scenario (see devsim/scenarios/norrel_queues.cpp for what it holds).
set(_q SCENARIO norrel-queues)
add_qsnap_case(qbuf_cq_ring_raw ${_q} EXIT 0 STDOUT q_cq_ring_raw.txt
               ARGS ${_brask} --source Cmp --qp 7 --dump WQ --format raw)
add_qsnap_case(qbuf_srq_raw ${_q} EXIT 0 STDOUT q_srq_raw.txt
               ARGS ${_brask} --source Srq --qp 6 --dump WQ --format raw)
add_qsnap_case(qbuf_eq_text ${_q} EXIT 0 STDOUT q_eq_text.txt
               ARGS ${_brask} --source Eqe --qp 4 --dump WQ)
add_qsnap_case(qbuf_srq_text ${_q} EXIT 0 STDOUT q_srq_text.txt
               ARGS ${_brask} --source Srq --qp 6 --dump WQ)
add_qsnap_case(qbuf_rq_text ${_q} EXIT 0 STDOUT q_rq_text.txt
               ARGS ${_brask} --source Rcv --qp 0xa --dump WQ)
add_qsnap_case(qbuf_sq_text ${_q} EXIT 0 STDOUT q_sq_text.txt
               ARGS ${_brask} --source Snd --qp 5 --dump WQ --num 4)
add_qsnap_case(qbuf_sq_atomics ${_q} EXIT 0 STDOUT q_sq_atomics.txt
               ARGS ${_brask} --source Snd --qp 5 --dump WQ --fi 4 --num 6)
add_qsnap_case(qbuf_sq_wrap ${_q} EXIT 0 STDOUT q_sq_wrap.txt
               ARGS ${_brask} --source Snd --qp 5 --dump WQ --fi 0xf)
add_qsnap_case(qbuf_sq_dw ${_q} EXIT 0 STDOUT q_sq_dw.txt
               ARGS ${_brask} --source Snd --qp 5 --dump WQ --format dw --num 4)
add_qsnap_case(qbuf_sq_ud ${_q} EXIT 1 STDOUT q_sq_ud.txt
               ARGS ${_brask} --source Snd --qp 6 --dump WQ)
add_qsnap_case(qbuf_sq_ts_override ${_q} EXIT 1 STDOUT q_sq_ts.txt
               ARGS ${_brask} --source Snd --qp 5 --dump WQ --num 1 --ts 3)
add_qsnap_case(qbuf_sq_opcode_override ${_q} EXIT 0 STDOUT q_sq_opcode.txt
               ARGS ${_brask} --source Snd --qp 5 --dump WQ --num 1 --opcode 8)
add_qsnap_case(qbuf_eq_raw ${_q} EXIT 0 STDOUT q_eq_raw.txt
               ARGS ${_brask} --source Eqe --qp 4 --dump WQ --format raw)
add_qsnap_case(qbuf_rq_raw ${_q} EXIT 0 STDOUT q_rq_raw.txt
               ARGS ${_brask} --source Rcv --qp 0xa --dump WQ --format raw)
add_qsnap_case(qbuf_cq128_raw ${_q} EXIT 0 STDOUT q_cq128_raw.txt
               ARGS ${_brask} --source Cmp --qp 8 --dump WQ --format raw)
